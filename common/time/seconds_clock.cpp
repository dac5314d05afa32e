/*
 * Supplies two second-granular clocks: one reads the system's monotonic time, the other moves only
 * through Advance. In the manual clock, Sleep, Advance and WaitForSleeper meet on one mutex and
 * one condition variable. It records a single sleeper, so one thread at a time should sleep on it.
 */
#include "common/time/seconds_clock.h"

#include <time.h>

#include "common/tasks/tasks.h"

namespace bx {
namespace {

class SystemClock final : public SecondsClock {
public:
    uint64_t Now() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec);
    }
    void Sleep(uint32_t seconds) override { bx::Sleep(seconds * 1000); }
};

}  // namespace

SecondsClock& SystemSecondsClock() {
    static SystemClock* clock = new SystemClock;  // timer threads outlive main
    return *clock;
}

uint64_t ManualSecondsClock::Now() {
    std::lock_guard<std::mutex> guard(lock_);
    return now_;
}

void ManualSecondsClock::Sleep(uint32_t seconds) {
    std::unique_lock<std::mutex> guard(lock_);
    sleeping_ = true;
    wakeAt_ = now_ + seconds;
    changed_.notify_all();
    // From 1000, Sleep(5) waits for 1005; Advance(3) wakes it in vain and Advance(2) lets it
    // return.
    changed_.wait(guard, [this] { return now_ >= wakeAt_; });
    sleeping_ = false;
}

void ManualSecondsClock::Advance(uint32_t seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    now_ += seconds;
    changed_.notify_all();
}

void ManualSecondsClock::WaitForSleeper() {
    std::unique_lock<std::mutex> guard(lock_);
    // sleeping_ stays true until the woken thread runs again, so the time test keeps an already
    // due sleeper from counting.
    changed_.wait(guard, [this] { return sleeping_ && wakeAt_ > now_; });
}

}  // namespace bx
