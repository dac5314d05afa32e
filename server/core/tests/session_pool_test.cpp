#include "server/core/session_pool.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bx
