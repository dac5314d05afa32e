#pragma once
// Session time-outs in whole seconds: a delta list served by the
// "watchdog" thread, expiry actions run by the "killer" thread.
#include <cstdint>
#include <functional>

#include "common/time/seconds_clock.h"

namespace bx {

struct WatchdogEntry;  // opaque

// Module start: starts "watchdog" and "killer" (idempotent; the first
// call's clock counts).
bool StartWatchdogModule(SecondsClock& clock = SystemSecondsClock());
// Stops both threads at program end.
void StopWatchdogModule();

// One entry of the list, owned by whoever started it (a session): its
// action runs once on the killer thread when the time-out passes without a
// Kick. Ending the timer (Stop or the destructor) takes the entry out and
// waits for a running action, so the action never outlives its owner.
class WatchdogTimer {
public:
    WatchdogTimer(uint32_t timeoutSeconds, std::function<void()> action);
    ~WatchdogTimer() { Stop(); }
    WatchdogTimer(const WatchdogTimer&) = delete;
    WatchdogTimer& operator=(const WatchdogTimer&) = delete;

    // Restarts the full time-out from now, unless the entry has expired.
    void Kick();
    // While a connection waits in the connection loop, which keeps its time
    // itself: the entry leaves the list. False when it has expired already
    // (its action is running or has run); Kick does nothing while paused.
    bool Pause();
    // Back in the list, expiring secondsLeft from now (a paused entry only).
    void Resume(uint32_t secondsLeft);
    // Afterwards the action never runs and none is running. Idempotent.
    void Stop();

private:
    WatchdogEntry* entry_;
};
// For tests: returns once no expired entry waits for its action and none runs.
void WaitWatchdogActionsDone();

}  // namespace bx
