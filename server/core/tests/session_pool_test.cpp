#include "server/core/session_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/net/client_wait.h"

namespace bx {
namespace {

// Work that holds its thread until the gate opens.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> started{0}, finished{0};
};

struct GatedWork : PooledWork {
    Gate* gate = nullptr;
    void Run() override {
        ++gate->started;
        std::unique_lock<std::mutex> guard(gate->lock);
        gate->opened.wait(guard, [this] { return gate->open; });
        ++gate->finished;
    }
};

// Work that waits for its client until the gate opens, as a session does
// for a body that trickles.
struct WaitingWork : PooledWork {
    Gate* gate = nullptr;
    void Run() override {
        ++gate->started;
        ClientWait wait;
        std::unique_lock<std::mutex> guard(gate->lock);
        gate->opened.wait(guard, [this] { return gate->open; });
        ++gate->finished;
    }
};

bool WaitUntil(const std::atomic<int>& counter, int want) {
    for (int i = 0; i < 10000 && counter.load() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return counter.load() >= want;
}

bool WaitUntilNoneWork() {
    for (int i = 0; i < 10000 && PoolWorkingCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return PoolWorkingCount() == 0;
}

void Open(Gate& gate) {
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.open = true;
    }
    gate.opened.notify_all();
}

TEST(SessionPool, WorkBeyondTheBoundWaitsInTheQueueAndRunsWhenAThreadIsFree) {
    constexpr int Extra = 40;
    constexpr int Count = static_cast<int>(SessionThreadsMax) + Extra;
    Gate gate;
    std::vector<GatedWork> works(Count);
    for (GatedWork& work : works) {
        work.gate = &gate;
        ASSERT_TRUE(RunOnPool(&work));
    }
    ASSERT_TRUE(WaitUntil(gate.started, static_cast<int>(SessionThreadsMax)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gate.started.load(), static_cast<int>(SessionThreadsMax));  // the rest are queued
    EXPECT_LE(PoolThreadCount(), SessionThreadsMax);
    Open(gate);
    ASSERT_TRUE(WaitUntil(gate.finished, Count));
    EXPECT_LE(PoolThreadCount(), SessionThreadsMax);
    EXPECT_TRUE(WaitUntilNoneWork());
}

TEST(SessionPool, ThreadsWaitingForTheirClientsLeaveTheirPlacesToQueuedWork) {
    constexpr int Waiting = static_cast<int>(SessionThreadsMax) + 40;
    Gate clients, work;
    std::vector<WaitingWork> waiting(Waiting);
    for (WaitingWork& w : waiting) {
        w.gate = &clients;
        ASSERT_TRUE(RunOnPool(&w));
    }
    ASSERT_TRUE(WaitUntil(clients.started, Waiting));  // none was kept in the queue
    EXPECT_TRUE(WaitUntilNoneWork());
    // The bound still holds for work that works.
    std::vector<GatedWork> busy(SessionThreadsMax + 1);
    for (GatedWork& w : busy) {
        w.gate = &work;
        ASSERT_TRUE(RunOnPool(&w));
    }
    ASSERT_TRUE(WaitUntil(work.started, static_cast<int>(SessionThreadsMax)));
    // The waiting ones go on past the bound for a while, without waiting for a place.
    Open(clients);
    ASSERT_TRUE(WaitUntil(clients.finished, Waiting));
    EXPECT_EQ(work.started.load(), static_cast<int>(SessionThreadsMax));
    Open(work);
    ASSERT_TRUE(WaitUntil(work.finished, static_cast<int>(busy.size())));
    EXPECT_TRUE(WaitUntilNoneWork());
}

// A burst's threads do not all linger once it is over: past a few kept at
// hand, idle threads end well before the long linger, and the next work
// still finds a thread.
TEST(SessionPool, MostOfABurstsThreadsEndSoonAfterIt) {
    constexpr int Burst = 40;
    constexpr size_t KeptAtMost = 16;
    constexpr auto WellBeforeTheLongLinger = std::chrono::milliseconds(1500);
    Gate gate;
    std::vector<GatedWork> works(Burst);
    for (GatedWork& work : works) {
        work.gate = &gate;
        ASSERT_TRUE(RunOnPool(&work));
    }
    ASSERT_TRUE(WaitUntil(gate.started, Burst));
    const auto released = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.open = true;
    }
    gate.opened.notify_all();
    ASSERT_TRUE(WaitUntil(gate.finished, Burst));
    while (PoolThreadCount() > KeptAtMost && std::chrono::steady_clock::now() - released < WellBeforeTheLongLinger)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(PoolThreadCount(), KeptAtMost);

    Gate next;
    next.open = true;
    GatedWork work;
    work.gate = &next;
    ASSERT_TRUE(RunOnPool(&work));
    EXPECT_TRUE(WaitUntil(next.finished, 1));
}

// Work that ends at once, noting how many threads the pool had meanwhile.
struct QuickWork : PooledWork {
    std::atomic<size_t>* mostThreads = nullptr;
    std::atomic<int>* done = nullptr;
    void Run() override {
        const size_t now = PoolThreadCount();
        size_t most = mostThreads->load();
        while (now > most && !mostThreads->compare_exchange_weak(most, now)) {
        }
        ++*done;
    }
};

// A burst of quick work handed over faster than threads begin to run (a
// cold cache's first answers) is taken by the few threads that run, not by
// a thread made for each: every thread made keeps its stack's pages.
TEST(SessionPool, ABurstOfQuickWorkIsTakenByAFewThreads) {
    constexpr int Burst = 200;
    // On one core (threads made now inherit it), as a server pinned to one:
    // the hand-overs outrun the threads' start most.
    cpu_set_t before, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    std::atomic<size_t> mostThreads{0};
    std::atomic<int> done{0};
    std::vector<QuickWork> works(Burst);
    for (QuickWork& work : works) {
        work.mostThreads = &mostThreads;
        work.done = &done;
        ASSERT_TRUE(RunOnPool(&work));
    }
    const bool allDone = WaitUntil(done, Burst);
    sched_setaffinity(0, sizeof before, &before);
    ASSERT_TRUE(allDone);
    EXPECT_LE(mostThreads.load(), static_cast<size_t>(Burst / 8));
    EXPECT_TRUE(WaitUntilNoneWork());
}

}  // namespace
}  // namespace bx
