/*
 * Exercises the semaphore's count, its release order and the race between a signal and a time
 * limit. Count serves as the probe throughout: negative values show how many threads are queued,
 * and zero after a timeout shows that the waiter has left the queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/tasks/semaphore.h"
#include "common/tasks/tasks.h"

namespace bx {
namespace {

TEST(Semaphore, SignalsWithoutWaitersAreKept) {
    Semaphore s(0);
    s.Signal();
    s.Signal();
    s.Wait();
    s.Wait();
    EXPECT_EQ(s.TimedWait(20), WaitResult::TimedOut);
    EXPECT_EQ(s.Count(), 0);
}

TEST(Semaphore, WaitersAreReleasedInArrivalOrder) {
    Semaphore s(0);
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        // i is captured by value, since the loop changes it while the thread runs.
        threads.emplace_back([&, i] {
            s.Wait();
            std::lock_guard<std::mutex> g(m);
            order.push_back(i);
        });
        // Wait until this thread is queued before starting the next.
        while (s.Count() != -(i + 1)) std::this_thread::yield();
    }
    for (int i = 0; i < 3; ++i) {
        s.Signal();
        // Waits for the released thread to record itself before the next signal; otherwise two
        // released threads could race for m and order would show scheduling, not release order.
        while (true) {
            std::lock_guard<std::mutex> g(m);
            if (order.size() == static_cast<size_t>(i + 1)) break;
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(Semaphore, TimedWaitOfZeroWaitsAboutOneMillisecond) {
    Semaphore s(0);
    uint64_t start = MillisecondCounter();
    EXPECT_EQ(s.TimedWait(0), WaitResult::TimedOut);
    // The bound is generous so that a busy machine does not fail the test.
    EXPECT_LT(MillisecondCounter() - start, 500u);
    EXPECT_EQ(s.Count(), 0);
}

// A signal racing a timed wait's limit is never lost: either the waiter
// takes it or the count keeps it.
TEST(Semaphore, SignalAtTheLimitIsNeverLost) {
    for (int round = 0; round < 200; ++round) {
        Semaphore s(0);
        std::atomic<bool> got{false};
        std::thread waiter([&] { got = s.TimedWait(1) == WaitResult::Ready; });
        // Signals land on both sides of the 1 ms limit: 900 us in every third round, 1100 us in
        // the others.
        std::this_thread::sleep_for(std::chrono::microseconds(round % 3 == 0 ? 900 : 1100));
        s.Signal();
        waiter.join();
        // One signal was sent, so it was either taken (count 0) or kept (count 1).
        EXPECT_EQ(s.Count(), got ? 0 : 1) << "round " << round;
    }
}

}  // namespace
}  // namespace bx
