/*
 * Checks the watchdog timers in simulated time: the tests move a manual clock, so expiries fall on
 * exact seconds. The module and its threads start once and serve every test with the same clock.
 * Pass moves the time on and lets the expired actions finish, after which a test reads the atomic
 * counters that those actions raise on the killer thread. The actions capture locals by reference,
 * so a timer has to be ended, by Stop or its destructor, before those locals go.
 */
#include "server/core/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <thread>

#include "common/time/seconds_clock.h"

namespace bx {
namespace {

ManualSecondsClock& TestClock() {
    static ManualSecondsClock* clock = new ManualSecondsClock;  // the watchdog thread outlives the tests
    return *clock;
}

class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartWatchdogModule(TestClock()));
        TestClock().WaitForSleeper();
    }
    // Moves the clock on one second at a time; each second's expiries have
    // run their actions before the next.
    static void Pass(uint32_t seconds) {
        for (uint32_t i = 0; i < seconds; ++i) {
            TestClock().Advance(1);
            // Back asleep means that the watchdog thread has queued what was due. Waiting for the
            // actions first could find the queue still empty and return too early.
            TestClock().WaitForSleeper();
            WaitWatchdogActionsDone();
        }
    }
};

TEST_F(WatchdogTest, ExpiresAtItsTimeout) {
    std::atomic<int> runs{0};
    WatchdogTimer entry(3, [&] { ++runs; });
    Pass(2);
    EXPECT_EQ(runs.load(), 0);
    Pass(1);
    EXPECT_EQ(runs.load(), 1);
    Pass(3);
    EXPECT_EQ(runs.load(), 1);
    entry.Stop();
}

TEST_F(WatchdogTest, EntriesStartedOneSecondApartExpireInOrderOneSecondApart) {
    std::atomic<int> first{0}, second{0};
    WatchdogTimer a(2, [&] { ++first; });
    Pass(1);
    // Due at second 3: one second has gone and the time-out is 2.
    WatchdogTimer b(2, [&] { ++second; });
    Pass(1);
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 0);
    Pass(1);
    EXPECT_EQ(second.load(), 1);
    a.Stop();
    b.Stop();
}

TEST_F(WatchdogTest, ShorterTimeoutInsertedLaterExpiresFirst) {
    std::atomic<int> order{0}, longAt{0}, shortAt{0};
    WatchdogTimer a(5, [&] { longAt = ++order; });
    Pass(1);
    // At second 1 the long entry has 4 left, so this one, with 2, goes in front of it: they run at
    // seconds 3 and 5.
    WatchdogTimer b(2, [&] { shortAt = ++order; });
    Pass(2);
    EXPECT_EQ(shortAt.load(), 1);
    EXPECT_EQ(longAt.load(), 0);
    Pass(2);
    EXPECT_EQ(longAt.load(), 2);
    a.Stop();
    b.Stop();
}

TEST_F(WatchdogTest, KickRestartsTheFullTimeout) {
    std::atomic<int> runs{0};
    WatchdogTimer entry(2, [&] { ++runs; });
    // Kicks at seconds 1 to 4 move the expiry to 6; without them it would have come at 2.
    for (int i = 0; i < 4; ++i) {
        Pass(1);
        entry.Kick();
    }
    EXPECT_EQ(runs.load(), 0);
    Pass(1);
    EXPECT_EQ(runs.load(), 0);
    Pass(1);
    EXPECT_EQ(runs.load(), 1);
    entry.Stop();
}

TEST_F(WatchdogTest, KickAfterExpiryDoesNotRestart) {
    std::atomic<int> runs{0};
    WatchdogTimer entry(1, [&] { ++runs; });
    Pass(1);
    ASSERT_EQ(runs.load(), 1);
    entry.Kick();
    Pass(3);
    EXPECT_EQ(runs.load(), 1);
    entry.Stop();
}

TEST_F(WatchdogTest, APausedEntryNeverRunsAndResumesWithTheTimeLeft) {
    std::atomic<int> runs{0};
    WatchdogTimer entry(2, [&] { ++runs; });
    ASSERT_TRUE(entry.Pause());
    EXPECT_TRUE(entry.Pause());  // still paused
    entry.Kick();                // no restart while paused
    Pass(5);
    EXPECT_EQ(runs.load(), 0);
    // 3 is more than the entry's own time-out of 2, so a run at the third second shows that the
    // argument is what counts.
    entry.Resume(3);
    Pass(2);
    EXPECT_EQ(runs.load(), 0);
    Pass(1);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(entry.Pause());  // expired: its action has run
    entry.Resume(3);
    Pass(4);
    EXPECT_EQ(runs.load(), 1);
    entry.Stop();

    WatchdogTimer paused(1, [&] { ++runs; });
    ASSERT_TRUE(paused.Pause());
    paused.Stop();  // ends while paused
    Pass(2);
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(WatchdogTest, CancelledEntryNeverRuns) {
    std::atomic<int> runs{0};
    WatchdogTimer entry(1, [&] { ++runs; });
    entry.Stop();
    Pass(3);
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(WatchdogTest, CancelWaitsForARunningAction) {
    std::atomic<bool> started{false}, finished{false};
    WatchdogTimer entry(1, [&] {
        started = true;
        // Long enough that a cancel that did not wait would return first.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    });
    // Pass would wait for the action to end, leaving Stop nothing to wait for, so the clock is
    // moved directly.
    TestClock().Advance(1);
    while (!started.load()) std::this_thread::yield();
    entry.Stop();
    EXPECT_TRUE(finished.load());  // the barrier: nothing of the action runs after cancel
    TestClock().WaitForSleeper();
}

TEST_F(WatchdogTest, ManyEntriesAllExpireAndCancelSafely) {
    constexpr int Count = 50;
    std::atomic<int> runs{0};
    std::unique_ptr<WatchdogTimer> entries[Count];
    // Time-outs cycle through 1, 2 and 3, so Pass(3) covers them all; the 25 even-numbered entries
    // are ended first and 25 runs remain.
    for (int i = 0; i < Count; ++i) entries[i] = std::make_unique<WatchdogTimer>(1 + i % 3, [&] { ++runs; });
    for (int i = 0; i < Count; i += 2) entries[i].reset();
    Pass(3);
    EXPECT_EQ(runs.load(), Count / 2);
    for (int i = 1; i < Count; i += 2) entries[i].reset();
}

TEST_F(WatchdogTest, TimerEndingWithItsOwnerNeverRunsAndStopTwiceIsHarmless) {
    std::atomic<int> runs{0};
    {
        WatchdogTimer owned(1, [&] { ++runs; });
        owned.Stop();
        owned.Stop();
        owned.Kick();
    }
    {
        // Ended by its destructor at the closing brace, before any second passes.
        WatchdogTimer scoped(1, [&] { ++runs; });
    }
    Pass(3);
    EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace bx
