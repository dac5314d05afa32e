/*
 * Shows a last message on the screen, if there is one, and on standard error, then aborts, so no
 * destructors or exit handlers run.
 */
#include "common/tasks/fatal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/console/console.h"

namespace bx {

[[noreturn]] void FatalError(std::string_view message) {
    if (HaveScreen()) {
        ObtainScreen();
        WriteString(message);
        NewLine();
        ResetTerminal();
    }
    std::string line(message);
    line += '\n';
    (void)!write(STDERR_FILENO, line.data(), line.size());
    std::abort();
}

// SemaphoreKind::Event with code 5 gives "Event semaphore error 5".
[[noreturn]] void SemaphoreFailure(SemaphoreKind kind, int code) {
    const char* name = kind == SemaphoreKind::Mutex ? "Mutex" : kind == SemaphoreKind::Event ? "Event" : "Unknown";
    FatalError(std::string(name) + " semaphore error " + std::to_string(code));
}

}  // namespace bx
