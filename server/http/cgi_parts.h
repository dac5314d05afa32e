#pragma once
// Pieces of the CGI runner shared by its files and their tests.
#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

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

// A program's header section: its lines up to the first empty one. Lines
// end at LF, a CR before the LF is dropped, so "Content-Type: x\n\n" ends
// the section as "Content-Type: x\r\n\r\n" does. A section longer than
// CGIHeaderLimit bytes ends there. Lines that are no header fields, and the
// framing fields the server sets itself (Content-Length, Transfer-Encoding,
// Connection), are not forwarded; "Status:" and "Location:" choose the
// status line.
inline constexpr size_t CGIHeaderLimit = 16384;

class CGIHeader {
public:
    // How many leading bytes of data still belong to the header section.
    size_t Feed(std::string_view data);
    bool Done() const { return done_; }
    // The output ended: what arrived is the whole section.
    void End();

    // After Done: the status code, and the status line with defaultReason
    // when the program chose none ("HTTP/1.1 200 " + defaultReason).
    int Status() const { return status_; }
    std::string StatusLine(std::string_view defaultReason) const;
    // 204 and 304 carry no body.
    bool HasBody() const { return status_ != 204 && status_ != 304; }
    // The forwarded lines, each without its line end.
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::string section_;
    size_t lineLength_ = 0;  // bytes of the current line, CRs not counted
    bool done_ = false;
    int status_ = 200;
    std::string reason_;  // empty: the caller's default
    std::vector<std::string> lines_;
    void Parse();
};

// How the body after a program's header travels.
enum class CGIFraming { Chunked, UntilClose, Length };
// The server's lines, the program's forwarded lines and the empty line, in
// one write. POST answers "200 OK" with a length, GET and HEAD "200
// Document follows"; the program's Status or Location changes the status.
bool SendCGIHead(HTTPContext& context, const CGIHeader& header, CGIFraming framing, bool post, uint64_t length = 0);

// Reads a program's header section from the start of its output file;
// returns the bytes it takes (the body follows them).
uint64_t ReadCGIHeaderSection(FileHandle file, CGIHeader& header);

// How a run into a file ended. Anything but Complete leaves the file
// without the whole output, and the program has been stopped.
enum class FileRunOutcome {
    Complete,
    OverLimit,    // the output passed CGIOutputFileLimit
    WriteFailed,  // the file could not take more (a full disk); error holds errno
    Abandoned,    // the request's body came too slowly: no answer at all
};
struct FileRunResult {
    FileRunOutcome outcome = FileRunOutcome::Complete;
    int error = 0;
};
// The reason logged with the 500 of a run that did not complete.
std::string FileRunProblem(const FileRunResult& result);

// File mode into an open handle (the caller created it and closes it).
FileRunResult RunCGIToHandle(HTTPContext& context, std::string_view commandText, FileHandle output);

// Returns the counter's current text and advances it (0-9, then A-Z, with carry).
std::string AdvanceTempCounter(std::string& counter);

// Reaps the child now when it has ended, else hands it to the reaper thread.
void ReapChild(pid_t pid);
// Children handed over and not yet reaped (for tests).
size_t PendingChildren();

}  // namespace bx
