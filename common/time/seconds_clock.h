#pragma once
// A monotonic clock in whole seconds and sleeping on it. Timers take their
// time from one, so that tests can drive them with a clock of their own
// instead of waiting for real seconds to pass.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace bx {

class SecondsClock {
public:
    virtual ~SecondsClock() = default;
    virtual uint64_t Now() = 0;
    // Returns once the clock has moved on by seconds.
    virtual void Sleep(uint32_t seconds) = 0;
};

// CLOCK_MONOTONIC.
SecondsClock& SystemSecondsClock();

// A clock that moves only when a test advances it.
class ManualSecondsClock final : public SecondsClock {
public:
    uint64_t Now() override;
    void Sleep(uint32_t seconds) override;
    void Advance(uint32_t seconds);
    // Returns once a thread sleeps on this clock for a time still to come:
    // it has done all that was due up to now.
    void WaitForSleeper();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t now_ = 1000;
    bool sleeping_ = false;
    uint64_t wakeAt_ = 0;
};

}  // namespace bx
