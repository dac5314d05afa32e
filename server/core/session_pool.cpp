// The bounded pool of session threads. The bound counts threads at work: a
// thread that waits for its client (bytes to read, room to write) gives its
// place back for that time, so that queued work of other clients starts,
// and takes it again when it goes on, without waiting for it (the bound may
// be passed for a while). An idle thread lingers a while for the next work
// (starting a thread costs more than a small request), then ends; work is
// handed to an idle thread first, then to a new thread, then queued. The
// queue is never non-empty while a place is free and a thread can start,
// unless threads just made are about to begin (each starts the next).
#include "server/core/session_pool.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "common/net/client_wait.h"
#include "common/tasks/semaphore.h"
#include "common/tasks/tasks.h"

namespace bx {
namespace {

constexpr int SessionUrgency = 3;
constexpr std::string_view SessionTaskName = "Bramblex session";
constexpr uint32_t IdleThreadLingerMs = 2000;
// More idle threads than this end at once: a burst's threads do not all linger.
constexpr size_t MaxIdleThreads = 64;
// Idle threads past the first few linger only briefly: each keeps its stack
// pages and buffers, and a quiet server needs no more than a few at hand.
constexpr size_t WarmIdleThreads = 8;
constexpr uint32_t ExtraThreadLingerMs = 100;
// Threads made but not yet running: beyond this, work waits in the queue
// and each thread, as it begins, starts the next one for it. A burst of
// quick requests (a cold cache's first answers) is then taken by the few
// threads that got to run, instead of a thread made for each; every thread
// made keeps its stack's pages in the C library's cache after it ends.
constexpr size_t MaxStartingThreads = 2;

struct IdleThread {
    Semaphore wake{0};
    PooledWork* work = nullptr;
};

struct Pool {
    std::mutex lock;
    std::vector<IdleThread*> idle;
    std::deque<PooledWork*> queue;
    size_t threads = 0;  // at work, waiting for a client, or idle
    size_t working = 0;  // at work: what SessionThreadsMax bounds
    size_t starting = 0; // made, not yet running
};

Pool& ThePool() {
    static Pool* pool = new Pool;  // threads may outlive main
    return *pool;
}

// Lock held: gives work to an idle thread; false when none is idle.
bool HandToIdle(Pool& pool, std::unique_lock<std::mutex>& guard, PooledWork* work) {
    if (pool.idle.empty()) return false;
    IdleThread* thread = pool.idle.back();
    pool.idle.pop_back();
    thread->work = work;
    guard.unlock();
    thread->wake.Signal();
    return true;
}

void PoolThread(PooledWork* work);

// Lock held: work takes a place, on an idle thread or a new one (the lock
// is then released). False, with the lock held and nothing taken, when no
// thread could be started.
bool StartWork(Pool& pool, std::unique_lock<std::mutex>& guard, PooledWork* work) {
    ++pool.working;
    if (HandToIdle(pool, guard, work)) return true;
    ++pool.threads;
    ++pool.starting;
    guard.unlock();
    if (CreateTask([work] { PoolThread(work); }, SessionUrgency, SessionTaskName)) return true;
    guard.lock();
    --pool.threads;
    --pool.starting;
    if (HandToIdle(pool, guard, work)) return true;  // one became idle meanwhile
    --pool.working;
    return false;
}

// Lock held: whether queued work may take a place now (StartWork may still
// find no thread for it).
bool MayStartQueued(const Pool& pool) {
    return !pool.queue.empty() && pool.working < SessionThreadsMax &&
           (!pool.idle.empty() || pool.starting < MaxStartingThreads);
}

// Lock held: the first queued work takes a place; it stays first in the
// queue when no thread could take it (a running thread takes it when its
// work ends).
void StartQueued(Pool& pool, std::unique_lock<std::mutex>& guard) {
    PooledWork* work = pool.queue.front();
    pool.queue.pop_front();
    if (!StartWork(pool, guard, work)) pool.queue.push_front(work);
}

// A pool thread is about to wait for its client: the first queued work
// takes its place.
void GiveBackPlace() {
    Pool& pool = ThePool();
    std::unique_lock<std::mutex> guard(pool.lock);
    --pool.working;
    if (MayStartQueued(pool)) StartQueued(pool, guard);
}

void RetakePlace() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.lock);
    ++pool.working;
}

constexpr ClientWaitHooks PlaceHooks{GiveBackPlace, RetakePlace};

void PoolThread(PooledWork* work) {
    Pool& pool = ThePool();
    IdleThread self;
    SetClientWaitHooks(&PlaceHooks);
    uint32_t linger = IdleThreadLingerMs;
    {
        // Running now: work queued while this thread was being made gets the next one.
        std::unique_lock<std::mutex> guard(pool.lock);
        --pool.starting;
        if (MayStartQueued(pool)) StartQueued(pool, guard);
    }
    for (;;) {
        work->Run();  // work may be gone afterwards
        {
            std::lock_guard<std::mutex> guard(pool.lock);
            // Past the bound (threads that went on after their wait) the place is not passed on.
            if (!pool.queue.empty() && pool.working <= SessionThreadsMax) {
                work = pool.queue.front();
                pool.queue.pop_front();
                continue;
            }
            --pool.working;
            if (pool.idle.size() >= MaxIdleThreads) {
                --pool.threads;
                return;
            }
            linger = pool.idle.size() < WarmIdleThreads ? IdleThreadLingerMs : ExtraThreadLingerMs;
            pool.idle.push_back(&self);
        }
        if (self.wake.TimedWait(static_cast<int32_t>(linger)) == WaitResult::TimedOut) {
            std::unique_lock<std::mutex> guard(pool.lock);
            auto it = std::find(pool.idle.begin(), pool.idle.end(), &self);
            if (it != pool.idle.end()) {
                pool.idle.erase(it);
                --pool.threads;
                return;
            }
            // Work was handed over just as the time ran out: its signal is on the way.
            guard.unlock();
            self.wake.Wait();
        }
        std::lock_guard<std::mutex> guard(pool.lock);  // pairs with the hand-over's write
        work = self.work;
    }
}

}  // namespace

bool RunOnPool(PooledWork* work) {
    Pool& pool = ThePool();
    std::unique_lock<std::mutex> guard(pool.lock);
    if (pool.working < SessionThreadsMax && (!pool.idle.empty() || pool.starting < MaxStartingThreads)) {
        if (StartWork(pool, guard, work)) return true;
        if (pool.threads == 0) return false;
    }
    // A running thread takes it when a place is free, or a thread that begins starts one for it.
    pool.queue.push_back(work);
    return true;
}

size_t PoolThreadCount() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.lock);
    return pool.threads;
}

size_t PoolWorkingCount() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.lock);
    return pool.working;
}

}  // namespace bx
