#include "server/core/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace bx {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Polls until flag is set or limit seconds have passed.
bool WaitFor(const std::atomic<bool>& flag, double limit) {
    auto start = Clock::now();
    while (!flag.load()) {
        if (SecondsSince(start) > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StartWatchdogModule()); }
};

TEST_F(WatchdogTest, ExpiresWithinOneSecondOfItsTimeout) {
    std::atomic<bool> fired{false};
    std::atomic<double> at{0};
    auto start = Clock::now();
    WatchdogEntry* entry = StartWatchdog(3, [&] {
        at = SecondsSince(start);
        fired = true;
    });
    ASSERT_TRUE(WaitFor(fired, 6));
    EXPECT_GE(at.load(), 2.0);
    EXPECT_LE(at.load(), 4.0);
    CancelWatchdog(entry, true);
}

TEST_F(WatchdogTest, EntriesStartedOneSecondApartExpireInOrderOneSecondApart) {
    std::atomic<bool> firstFired{false}, secondFired{false};
    std::atomic<double> firstAt{0}, secondAt{0};
    auto start = Clock::now();
    WatchdogEntry* a = StartWatchdog(2, [&] {
        firstAt = SecondsSince(start);
        firstFired = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    WatchdogEntry* b = StartWatchdog(2, [&] {
        secondAt = SecondsSince(start);
        secondFired = true;
    });
    ASSERT_TRUE(WaitFor(secondFired, 6));
    ASSERT_TRUE(firstFired.load());
    EXPECT_LT(firstAt.load(), secondAt.load());
    double gap = secondAt.load() - firstAt.load();
    EXPECT_GE(gap, 0.5);
    EXPECT_LE(gap, 1.6);
    CancelWatchdog(a, true);
    CancelWatchdog(b, true);
}

TEST_F(WatchdogTest, KickRestartsTheFullTimeout) {
    std::atomic<bool> fired{false};
    WatchdogEntry* entry = StartWatchdog(2, [&] { fired = true; });
    auto start = Clock::now();
    while (SecondsSince(start) < 3.5) {
        KickWatchdog(entry);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_FALSE(fired.load());
    auto lastKick = Clock::now();
    KickWatchdog(entry);
    ASSERT_TRUE(WaitFor(fired, 5));
    double after = SecondsSince(lastKick);
    EXPECT_GE(after, 1.0);
    EXPECT_LE(after, 3.0);
    CancelWatchdog(entry, true);
}

TEST_F(WatchdogTest, KickAfterExpiryDoesNotRestart) {
    std::atomic<int> runs{0};
    std::atomic<bool> fired{false};
    WatchdogEntry* entry = StartWatchdog(1, [&] {
        ++runs;
        fired = true;
    });
    ASSERT_TRUE(WaitFor(fired, 4));
    KickWatchdog(entry);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(runs.load(), 1);
    CancelWatchdog(entry, true);
}

TEST_F(WatchdogTest, CancelledEntryNeverRuns) {
    std::atomic<bool> fired{false};
    WatchdogEntry* entry = StartWatchdog(1, [&] { fired = true; });
    CancelWatchdog(entry, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(fired.load());
}

TEST_F(WatchdogTest, CancelWaitsForARunningAction) {
    std::atomic<bool> started{false}, finished{false};
    WatchdogEntry* entry = StartWatchdog(1, [&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        finished = true;
    });
    ASSERT_TRUE(WaitFor(started, 4));
    CancelWatchdog(entry, true);
    EXPECT_TRUE(finished.load());  // the barrier: nothing of the action runs after cancel
}

TEST_F(WatchdogTest, ManyEntriesAllExpireAndCancelSafely) {
    constexpr int Count = 50;
    std::atomic<int> runs{0};
    WatchdogEntry* entries[Count];
    for (int i = 0; i < Count; ++i) entries[i] = StartWatchdog(1 + i % 3, [&] { ++runs; });
    for (int i = 0; i < Count; i += 2) CancelWatchdog(entries[i], true);
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(runs.load(), Count / 2);
    for (int i = 1; i < Count; i += 2) CancelWatchdog(entries[i], true);
}

}  // namespace
}  // namespace bx
