#pragma once
// Per-connection HTTP state, owned by the client session.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/net/channel.h"
#include "server/content/domains.h"
#include "server/http/cgi_stream.h"
#include "server/http/environment.h"
#include "server/settings/server_settings.h"
#include "server/translog/translog.h"

namespace bx {

inline constexpr size_t RequestLineLength = 1024;  // 1023 bytes kept
inline constexpr size_t RequestLogLength = 512;    // "< " + line, cut
inline constexpr size_t WorkingLineLength = 512;   // request line copy (512 kept); header lines (511 kept)
inline constexpr size_t MethodLength = 8;
inline constexpr size_t RawURLLength = 1024;
inline constexpr size_t PathLength = 1024;
inline constexpr size_t HostLength = 256;
inline constexpr size_t IfModifiedSinceLength = 32;
inline constexpr size_t AcceptLanguageLength = 256;
inline constexpr size_t ClientNameLength = 512;
// A header line longer than this is refused (431), never cut: a cut value
// ("Content-Length: 000...0039") would be read differently by another reader.
inline constexpr size_t HeaderLineLength = 8192;  // 8191 bytes kept

// A request's line and headers must arrive within this time, one second
// more per HeaderBytesPerSecond bytes, at most HeaderDeadlineMaxMs (the
// session time-out still applies on top): a client that trickles its headers
// cannot hold a place for the whole time-out. On a new connection the time
// runs from the channel's opening (the accept), so one that never sends a
// byte is closed as well; between requests it runs from the next request's
// first byte.
inline constexpr uint32_t HeaderDeadlineMs = 20000;
inline constexpr uint32_t HeaderBytesPerSecond = 500;
inline constexpr uint32_t HeaderDeadlineMaxMs = 40000;

// An access log line kept until its answer has gone out.
struct HeldLogLine {
    bool kept = false;
    std::string status;
    uint64_t size = 0;
};

struct HTTPContext {
    const LogID* logId = nullptr;       // owned by the session
    std::function<void()> progress;     // set by the session: a block went out, its time-out starts again
    std::unique_ptr<Channel> channel;   // owned here
    std::string clientName;             // "[1.2.3.4]" or the resolved name
    RequestVariables variables;  // of the request being handled
    bool closeAfter = false;
    // The connection came on the secure server (set by the session): such
    // a request is never sent on to it.
    bool secure = false;
    // Waiting for a request line (between requests): such a connection is
    // closed at once when the server stops.
    std::atomic<bool> idle{true};
    SettingsPtr settings = CurrentSettings();  // renewed as each request begins: one version of the file
    DomainPtr domain;
    uint32_t contentLength = 0;
    std::string requestLine;
    std::string target;  // the request target as it came (for a redirect)
    std::string path;
    std::string host;
    std::string ifModifiedSince;
    bool oldProtocol = false;  // HTTP/1.0 or older: no chunked coding
    bool firstRequest = true;  // the connection's first request is still to come
    // When the next request's first byte came (MonotonicMs time), when it
    // was received before the reader began; 0: the reader's first read.
    int64_t nextHeadStartMs = 0;
    // The request line was taken (and logged) before the reader began: the
    // connection loop saw it whole while the rest of the head was to come.
    bool requestLineNoted = false;
    // Closing after a refused request: the client may still be sending.
    bool drainOnClose = false;
    // Answers written by the connection loop leave without waiting for the
    // client: their access log line waits until the answer went out.
    bool holdLogLine = false;
    HeldLogLine heldLogLine;

    // Set by the session when the connection loop can carry a program's
    // output to the client: the connection's stream, whose output it holds.
    PrefixStream* loopOutput = nullptr;
    // A program's output handed to the loop: the request ends when it has gone.
    std::unique_ptr<CGIStream> cgiStream;

    // The running CGI program's process group (0: none), guarded by cgiLock
    // so that a kill can never reach a reaped (and reused) process id.
    std::mutex cgiLock;
    int cgiProcess = 0;
};

std::unique_ptr<HTTPContext> OpenHTTPContext(std::unique_ptr<Channel> channel, const LogID* logId,
                                             std::string clientName, std::function<void()> progress);
void CloseHTTPContext(std::unique_ptr<HTTPContext>& context);

// The request line is whole: the connection is no longer idle (a stop waits
// for it) and the line is logged. The reader calls it, or the connection
// loop that gathers the head before the reader runs (noted is then set, and
// the reader does not log the line again).
void NoteRequestLine(HTTPContext& context, const std::string& requestLine);

// How far ReadRequest took a request.
enum class RequestStage {
    Ended,     // no request: the connection ends
    Answered,  // refused while it was read; a body may be left to skip
    Read,      // line and head read, to be answered
};
// Reads one request's line and head; a request refused on what they say is
// answered here. With the whole head already received it never waits.
RequestStage ReadRequest(HTTPContext& context);
// Whether a request that ReadRequest read can be answered without waiting
// on anything but the client: no body, no program, no page to expand, no
// file to open (a document must be kept in memory by the open-file cache).
// What it found is used by the answer that follows on the same thread.
bool AnswerWithoutWaiting(HTTPContext& context);
// Answers a request read by ReadRequest (or only skips what is left of
// its body). Returns and sets closeAfter as HandleRequest.
bool AnswerRequest(HTTPContext& context, RequestStage stage, bool& closeAfter);
// Reads and answers one request. False when no request line could be read
// (closeAfter is then true); otherwise closeAfter is the context's flag.
bool HandleRequest(HTTPContext& context, bool& closeAfter);

}  // namespace bx
