#pragma once
// Optional crash reporter: a fatal-signal handler on an alternate stack that
// writes a backtrace to standard error. Not installed in sanitizer builds,
// whose own reports are better.

namespace bx {

// Installs the process-wide handlers (kept for the whole run, so that the
// threads still running at the end stay covered) and the calling thread's
// alternate stack; false when no reporter is available.
bool InstallCrashReporter();

}  // namespace bx
