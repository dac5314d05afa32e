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

WatchdogEntry* StartWatchdog(uint32_t timeoutSeconds, std::function<void()> action);
// Restarts the full time-out from now, unless the entry has expired.
void KickWatchdog(WatchdogEntry* entry);
// Takes the entry out of the list or the kill queue and waits for a running
// action to return; afterwards the action never runs. Frees it when asked.
void CancelWatchdog(WatchdogEntry* entry, bool free);
// For tests: returns once no expired entry waits for its action and none runs.
void WaitWatchdogActionsDone();

}  // namespace bx
