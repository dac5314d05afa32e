#pragma once
// Pieces of the CGI runner shared by its files and their tests.
#include <sys/types.h>
#include <string>
#include <string_view>

#include "common/files/files.h"

namespace bx {

struct HTTPContext;
class Environment;

// Starts the program file itself (no shell) in its own process group with
// default signal handling, the environment as its whole environment,
// standard input from input (or /dev/null when input < 0), standard output
// to output, standard error the server's; nothing else inherited. Returns
// the pid, or -1 when the program cannot start.
pid_t SpawnCGIProgram(const std::string& file, const Environment& environment, int input, int output);

// Finds the end of a program's header section: the first CR LF CR LF of its
// output, wherever the reads happen to split it.
class CGIHeaderSplitter {
public:
    // How many leading bytes of data still belong to the header section.
    size_t Feed(std::string_view data);
    bool Done() const { return done_; }
    // What closes a section cut short by the end of the output, so that the
    // client still gets a well-formed header block.
    std::string_view Completion() const;

private:
    int matched_ = 0;  // bytes of CR LF CR LF matched so far
    bool done_ = false;
    bool any_ = false;
};

// File mode into an open handle (the caller created it and closes it).
void RunCGIToHandle(HTTPContext& context, std::string_view commandText, FileHandle output);

// Returns the counter's current text and advances it (0-9, then A-Z, with carry).
std::string AdvanceTempCounter(std::string& counter);

// Reaps the child now when it has ended, else hands it to the reaper thread.
void ReapChild(pid_t pid);
// Children handed over and not yet reaped (for tests).
size_t PendingChildren();

}  // namespace bx
