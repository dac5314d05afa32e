#pragma once
// A program's output that the client does not take as fast as it comes:
// the thread that ran the program hands the rest of it to the connection
// loop, which moves it on without waiting (reading the pipe only while the
// socket has taken what was read before, so a slow client holds the
// program back, not a thread).
#include <sys/types.h>
#include <cstdint>
#include <vector>

namespace bx {

struct HTTPContext;
class PrefixStream;

struct CGIStream {
    int output = -1;         // the pipe's read end, not blocking; -1 once its end came or it was given up
    pid_t pid = 0;           // the program, reaped when the stream ends
    bool chunked = false;    // the body goes in chunks (else until the close)
    bool bodySent = false;   // a body goes out at all (not for HEAD, 204, 304)
    bool bodyLogged = false; // the access log counts the body bytes (not for HEAD)
    bool lastChunkSent = false;
    bool failed = false;     // the client took no more: what follows is dropped
    int status = 200;
    uint64_t bodyBytes = 0;
    std::vector<char> block;  // the one block read from the pipe at a time
};

// What the stream waits for next.
enum class StreamWait { Pipe, Socket, Done };

// Moves output on without ever waiting: held bytes to the socket, then
// blocks from the pipe while the socket takes them all. out holds the
// connection's output (HoldOutput on). progressed: a block came from the
// program (its Timeout starts again).
StreamWait PumpCGIStream(HTTPContext& context, CGIStream& stream, PrefixStream& out, bool& progressed);
// The Timeout passed or the session was cut: nothing more goes out, the
// pipe is closed.
void AbandonCGIStream(CGIStream& stream);
// After Done: the program no longer killable through the context and
// reaped (or left to the reaper), the access log line written as the
// thread writes it after its last send; the stream is gone.
void EndCGIStream(HTTPContext& context);

}  // namespace bx
