#pragma once
// Process-wide signal set-up for the server. Call before any thread exists:
// SIGPIPE is ignored, SIGINT/SIGTERM/SIGHUP are blocked in every thread and
// handled by one small thread (not counted in MaxTasks) through sigwaitinfo.
#include <functional>

namespace bx {

struct SignalHandlers {
    std::function<void()> shutdown;  // each SIGINT or SIGTERM
    std::function<void()> reload;    // each SIGHUP
    std::function<void()> resize;    // each SIGWINCH (may be empty)
};

// Blocks the signals in the calling thread (inherited by every later one).
void BlockServerSignals();
// Starts the signal thread; returns false if it could not be started.
bool StartSignalThread(SignalHandlers handlers);

}  // namespace bx
