#include "server/core/crash_reporter.h"

#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "common/tasks/alternate_stack.h"

namespace bx {
namespace {

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int BacktraceDepth = 64;

void WriteText(const char* text) { (void)!write(STDERR_FILENO, text, strlen(text)); }

// Async-signal-safe only: no locks, no allocation beyond what backtrace
// loaded at install time.
[[maybe_unused]] void FatalSignalHandler(int sig) {
    if (isatty(STDOUT_FILENO)) {
        static const char reset[] = "\x1b[r\x1b[999;1H\r\n";
        (void)!write(STDOUT_FILENO, reset, sizeof reset - 1);
    }
    char line[64] = "Fatal signal ";
    size_t n = strlen(line);
    char digits[12];
    int d = 0;
    int value = sig;
    do {
        digits[d++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (d > 0) line[n++] = digits[--d];
    line[n++] = ':';
    line[n++] = '\n';
    line[n] = '\0';
    WriteText(line);
    void* frames[BacktraceDepth];
    int count = backtrace(frames, BacktraceDepth);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

bool InstallCrashReporter() {
#ifdef BX_SANITIZER_BUILD
    return false;
#else
    void* warm[1];
    (void)backtrace(warm, 1);  // loads the unwinder now, not inside the handler
    // The main thread's; every thread of the task layer gets its own.
    static AlternateSignalStack* mainStack = new AlternateSignalStack;  // lives for the run
    if (!mainStack->Installed()) return false;
    struct sigaction action {};
    action.sa_handler = FatalSignalHandler;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : FatalSignals)
        if (sigaction(sig, &action, nullptr) != 0) return false;
    return true;
#endif
}

}  // namespace bx
