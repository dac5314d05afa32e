// glibc gives each thread that allocates under contention an arena of its
// own, up to eight per core, and every arena once touched keeps pages
// resident for good. A pool thread's allocations are small and mostly come
// from its own cache, so one arena per core it may run on is enough to
// keep them apart.
#include "server/core/allocator_settings.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace bx {
namespace {

constexpr long MinArenas = 2;
constexpr long MaxArenas = 16;

}  // namespace

void TuneAllocator() {
#ifndef BX_SANITIZER_BUILD  // the sanitizers bring allocators of their own
    // The cores this process may run on (taskset, a systemd CPUAffinity=), not all the machine's.
    cpu_set_t allowed;
    const long cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                           : sysconf(_SC_NPROCESSORS_ONLN);
    (void)mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(cores, MinArenas, MaxArenas)));
#endif
}

}  // namespace bx
