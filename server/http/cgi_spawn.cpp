// Starting a CGI program: posix_spawn of the file itself, never a shell.
#include <fcntl.h>
#include <spawn.h>
#include <csignal>
#include <vector>

#include "server/http/cgi_parts.h"
#include "server/http/environment.h"

namespace bx {

namespace {

// Each start builds one SpawnSetup on the stack: Prepare records the child's signals, group and
// descriptors, Run hands them to posix_spawn, and the destructor frees them whichever step failed.
// Prepare must succeed before Run. The caller still has to close its own pipe ends.
constexpr int FirstPrivateDescriptor = 3;

class SpawnSetup {
public:
    SpawnSetup() {
        attrOk_ = posix_spawnattr_init(&attr_) == 0;
        actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~SpawnSetup() {
        if (attrOk_) posix_spawnattr_destroy(&attr_);
        if (actionsOk_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool Prepare(int input, int output) {
        if (!attrOk_ || !actionsOk_) return false;
        // Ignored signals and the blocked mask survive exec; without these two sets the program
        // could start with SIGPIPE or SIGTERM ignored or blocked.
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (posix_spawnattr_setflags(&attr_, flags) != 0) return false;
        // Group 0 makes the child's pid its group id, so KillCGIProcess can pass that pid to
        // killpg.
        if (posix_spawnattr_setpgroup(&attr_, 0) != 0) return false;
        if (posix_spawnattr_setsigdefault(&attr_, &all) != 0) return false;
        if (posix_spawnattr_setsigmask(&attr_, &none) != 0) return false;
        // A child in its own group must never read the server's terminal.
        int r = input >= 0 ? posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO)
                           : posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (r != 0) return false;
        // Actions run in the order added: closing from 3 up comes last, or the pipe ends would be
        // gone before dup2 copied them.
        if (posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO) != 0) return false;
        // Everything is close-on-exec already; this also covers descriptors
        // a library might have opened without the flag.
        return posix_spawn_file_actions_addclosefrom_np(&actions_, FirstPrivateDescriptor) == 0;
    }

    pid_t Run(const std::string& file, const Environment& environment) {
        std::vector<char*> argv{const_cast<char*>(file.c_str()), nullptr};
        // These pointers borrow the environment's strings, which must stay unchanged until
        // posix_spawn returns; two entries give three pointers, the last null.
        std::vector<char*> envp;
        envp.reserve(environment.Entries().size() + 1);
        for (const std::string& entry : environment.Entries()) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, file.c_str(), &actions_, &attr_, argv.data(), envp.data()) != 0) return -1;
        return pid;
    }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
    bool attrOk_ = false, actionsOk_ = false;
};

}  // namespace

pid_t SpawnCGIProgram(const std::string& file, const Environment& environment, int input, int output) {
    // A command such as "?a=b" arrives here empty, since the runner cuts it at the question mark.
    if (file.empty()) return -1;
    SpawnSetup setup;
    if (!setup.Prepare(input, output)) return -1;
    return setup.Run(file, environment);
}

}  // namespace bx
