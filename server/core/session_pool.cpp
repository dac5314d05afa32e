// The bounded pool of session threads. An idle thread lingers a while for
// the next work (starting a thread costs more than a small request), then
// ends; work is handed to an idle thread first, then to a new thread, then
// queued. The queue is never non-empty while a thread is idle.
#include "server/core/session_pool.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "common/tasks/semaphore.h"
#include "common/tasks/tasks.h"

namespace bx {
namespace {

constexpr int SessionUrgency = 3;
constexpr std::string_view SessionTaskName = "Bramblex session";
constexpr uint32_t IdleThreadLingerMs = 2000;
// More idle threads than this end at once: a burst's threads do not all linger.
constexpr size_t MaxIdleThreads = 64;

struct IdleThread {
    Semaphore wake{0};
    PooledWork* work = nullptr;
};

struct Pool {
    std::mutex lock;
    std::vector<IdleThread*> idle;
    std::deque<PooledWork*> queue;
    size_t threads = 0;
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

void PoolThread(PooledWork* work) {
    Pool& pool = ThePool();
    IdleThread self;
    for (;;) {
        work->Run();  // work may be gone afterwards
        {
            std::lock_guard<std::mutex> guard(pool.lock);
            if (!pool.queue.empty()) {
                work = pool.queue.front();
                pool.queue.pop_front();
                continue;
            }
            if (pool.idle.size() >= MaxIdleThreads) {
                --pool.threads;
                return;
            }
            pool.idle.push_back(&self);
        }
        if (self.wake.TimedWait(static_cast<int32_t>(IdleThreadLingerMs)) == WaitResult::TimedOut) {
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
    if (HandToIdle(pool, guard, work)) return true;
    if (pool.threads >= SessionThreadsMax) {
        pool.queue.push_back(work);
        return true;
    }
    ++pool.threads;
    guard.unlock();
    if (CreateTask([work] { PoolThread(work); }, SessionUrgency, SessionTaskName)) return true;
    guard.lock();
    --pool.threads;
    if (HandToIdle(pool, guard, work)) return true;
    if (pool.threads == 0) return false;
    pool.queue.push_back(work);  // a running thread takes it when its work ends
    return true;
}

size_t PoolThreadCount() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.lock);
    return pool.threads;
}

}  // namespace bx
