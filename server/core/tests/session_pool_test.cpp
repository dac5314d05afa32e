#include "server/core/session_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

bool WaitUntil(const std::atomic<int>& counter, int want) {
    for (int i = 0; i < 10000 && counter.load() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return counter.load() >= want;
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
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.open = true;
    }
    gate.opened.notify_all();
    ASSERT_TRUE(WaitUntil(gate.finished, Count));
    EXPECT_LE(PoolThreadCount(), SessionThreadsMax);
}

}  // namespace
}  // namespace bx
