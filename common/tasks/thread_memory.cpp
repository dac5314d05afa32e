#include "common/tasks/thread_memory.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "common/tasks/tasks.h"

namespace bx {
namespace {

// Left below this frame for the calls that follow it (madvise, the thread's
// own exit) and the red zone.
constexpr uintptr_t StackPagesKept = 1;
// A burst ends many threads at once: one trim serves them all.
constexpr uint64_t HeapTrimIntervalMs = 250;

std::atomic<uint64_t> lastTrimMs{0};

void ReleaseStackBelowHere() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* base = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &base, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!known || base == nullptr) return;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return;
    const uintptr_t page = static_cast<uintptr_t>(pageSize);
    const uintptr_t low = (reinterpret_cast<uintptr_t>(base) + page - 1) & ~(page - 1);
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) & ~(page - 1);
    if (here <= low + StackPagesKept * page) return;
    const uintptr_t high = here - StackPagesKept * page;
    (void)madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

void TrimHeapNowAndThen() {
#ifndef BX_SANITIZER_BUILD  // the sanitizers' allocators are not glibc's
    const uint64_t now = MillisecondCounter();
    uint64_t last = lastTrimMs.load(std::memory_order_relaxed);
    if (last != 0 && now - last < HeapTrimIntervalMs) return;
    if (!lastTrimMs.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;  // another thread trims
    (void)malloc_trim(0);
#endif
}

}  // namespace

void ReleaseFinishedThreadMemory() {
    TrimHeapNowAndThen();
    ReleaseStackBelowHere();
}

}  // namespace bx
