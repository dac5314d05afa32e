#include <cstdint>
#include <optional>

#include "common/text/ascii_case.h"
#include "server/http/cgi.h"
#include "server/http/common_log.h"
#include "server/http/context.h"
#include "server/http/https_redirect.h"
#include "server/http/request.h"
#include "server/http/response.h"
#include "server/http/text_cut.h"

namespace bx {

namespace {

constexpr std::string_view DefaultLanguage = "en";

// A body must keep coming at BodyBytesPerSecond on average, after a grace
// of BodyGraceMs: a byte now and then no longer holds a session (and its
// program) for ever, as restarting the watchdog per block would allow.
constexpr uint32_t BodyGraceMs = 10000;
constexpr uint32_t BodyBytesPerSecond = 103;  // 1 KiB per 10 s
constexpr uint32_t BodyDeadlineMaxMs = UINT32_MAX;

// A body no handler read is skipped up to this size; a larger one closes
// the connection instead (it must never be read as the next request).
constexpr uint32_t MaxSkippedBody = 64 * 1024;

// A raw NUL ends a text, as it would in the line's character array.
std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string_view TrimEnd(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// How the request's body is framed, as far as the headers tell, and what
// in the header section makes the request one that is refused.
struct Framing {
    bool transferEncoding = false;  // any Transfer-Encoding line
    bool codedBody = false;         // one that is not "identity"
    bool length = false;            // a Content-Length line
    bool lengthsDiffer = false;     // two of them with different values
    bool ambiguousName = false;     // "Content-Length :" and the like
    bool keepAlive = false;         // "Connection:" names keep-alive
    uint64_t bodyLength = 0;        // from Content-Length
    // 400 (malformed), 431 (a line too long): the section was not read to
    // its end, and the connection ends after the answer.
    int refusal = 0;
};

// The body's framing names must be exact: another reader in front of us
// might take "Transfer-Encoding :" for the real header.
bool AmbiguousFramingName(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon), trimmed = TrimEnd(name);
    if (trimmed.size() == name.size()) return false;
    return EqualsNoCase(trimmed, "Content-Length") || EqualsNoCase(trimmed, "Transfer-Encoding");
}

void ReadHeaderLines(HTTPContext& context, Framing& framing) {
    context.path.clear();
    context.host.clear();
    context.ifModifiedSince.clear();
    context.domain.reset();
    context.contentLength = 0;
    RequestVariables& variables = context.variables;
    variables.Reset(DefaultLanguage);

    const bool logHeaders = context.settings->logging.HeaderLogging();
    Channel& channel = *context.channel;
    bool hostSeen = false;
    // Kept by the thread: a line's buffer serves every later line and request.
    thread_local std::string line;
    for (;;) {
        bool cut = false;
        if (!channel.ReadLine(line, HeaderLineLength, &cut)) break;
        if (logHeaders) LogTransaction(context.logId, CutText("< " + line, RequestLogLength));
        if (cut) {
            framing.refusal = 431;
            break;
        }
        // A bare CR or a NUL is a line end or a text end to some readers.
        if (channel.LineHadBareCR() || line.find('\0') != std::string::npos) {
            framing.refusal = 400;
            break;
        }
        if (line.empty()) break;
        std::string_view text = line, value;
        if (AmbiguousFramingName(text)) framing.ambiguousName = true;
        if (MatchHeader(text, "Accept-Language:", value)) {
            variables.language.assign(CutText(value, AcceptLanguageLength));
        } else if (MatchHeader(text, "Content-Length:", value)) {
            std::optional<uint64_t> length = ParseContentLength(value);
            if (!length) {
                framing.refusal = 400;
                break;
            }
            if (framing.length && *length != framing.bodyLength) framing.lengthsDiffer = true;
            if (!framing.length) {
                variables.hasLength = true;
                variables.contentLength = *length;
            }
            framing.length = true;
            framing.bodyLength = *length;
        } else if (MatchHeader(text, "Content-Type:", value)) {
            // One type per body: a program sees exactly one CONTENT_TYPE.
            if (!variables.hasType) {
                variables.hasType = true;
                variables.typeBeforeLength = !variables.hasLength;
                variables.contentType.assign(value);
            }
        } else if (MatchHeader(text, "Connection:", value)) {
            framing.keepAlive = ContainsNoCase(value, "keep-alive");
            std::string_view close = "close";
            context.closeAfter = MatchHeader(value, close, value);
        } else if (MatchHeader(text, "Host:", value)) {
            // Two hosts, or one too long to keep, could name two domains.
            if (hostSeen || value.size() > HostLength) {
                framing.refusal = 400;
                break;
            }
            hostSeen = true;
            context.host = std::string(value);
        } else if (MatchHeader(text, "If-Modified-Since:", value)) {
            context.ifModifiedSince = std::string(CutText(value, IfModifiedSinceLength));
        } else if (MatchHeader(text, "Transfer-Encoding:", value)) {
            framing.transferEncoding = true;
            if (!EqualsNoCase(TrimEnd(value), "identity")) framing.codedBody = true;
        }
    }
}

// A body whose end cannot be told for sure is never read: the request is
// refused and the connection closed, so nothing of it becomes a request.
// So is a header section that another reader could read differently, and a
// body larger than the configured limit (before any of it is read).
bool RefuseRequest(HTTPContext& context, const Framing& framing) {
    const uint32_t maxBody = context.settings->http.maxRequestBody;
    const bool tooLarge = framing.bodyLength > UINT32_MAX || (maxBody > 0 && framing.bodyLength > maxBody);
    bool refuse = framing.refusal != 0 || framing.codedBody || (framing.transferEncoding && framing.length) ||
                  framing.lengthsDiffer || framing.ambiguousName || tooLarge;
    if (!refuse) {
        context.contentLength = static_cast<uint32_t>(framing.bodyLength);
        return false;
    }
    context.closeAfter = true;
    context.drainOnClose = true;
    context.contentLength = 0;
    if (framing.refusal == 431) {
        SendRefusal(context, "431 Request Header Fields Too Large");
    } else if (framing.refusal != 0) {
        SendBadRequest(context, "");
    } else if (framing.codedBody && !framing.length && !framing.lengthsDiffer && !framing.ambiguousName) {
        SendNotImplemented(context);
    } else if (tooLarge && !framing.transferEncoding && !framing.lengthsDiffer && !framing.ambiguousName) {
        SendRefusal(context, "413 Content Too Large");
    } else {
        SendBadRequest(context, "");
    }
    return true;
}

// After the response: the rest of a body no handler took.
void SkipUnreadBody(HTTPContext& context) {
    if (context.contentLength == 0) return;
    if (context.closeAfter || context.contentLength > MaxSkippedBody) {
        context.closeAfter = true;
        context.drainOnClose = true;
    } else {
        char block[4096];
        while (context.contentLength > 0) {
            size_t got = context.channel->Receive(block, std::min<size_t>(context.contentLength, sizeof block));
            if (got == 0) {
                context.closeAfter = true;
                break;
            }
            context.contentLength -= static_cast<uint32_t>(got);
        }
    }
    context.contentLength = 0;
}

// GET and HEAD keep their method through a 301; a POST (and its body)
// would become a GET there, so it gets a 308. Other methods are refused
// as they always are.
bool Redirectable(const std::string& method) { return method == "GET" || method == "HEAD" || method == "POST"; }

bool DecideRedirect(HTTPContext& context, std::string& location) {
    if (!Redirectable(context.variables.method)) return false;
    if (!context.domain) context.domain = FindDomain(*context.settings->domains, context.host);
    if (!context.domain || !context.domain->redirectToHTTPS) return false;
    RedirectRequest request;
    request.secure = context.secure;
    request.domainAsks = true;
    request.ports = context.settings->ports;
    request.host = context.host;
    request.target = context.target;
    request.path = context.path;
    return DecideHTTPSRedirect(request, location);
}

// True when the request was answered with a redirect.
bool AnswerRedirect(HTTPContext& context) {
    thread_local std::string location;  // kept: no allocation per redirect
    if (!DecideRedirect(context, location)) return false;
    const std::string& method = context.variables.method;
    SendRedirect(context, method == "POST" ? "308 Permanent Redirect" : "301 Moved Permanently", location,
                 method != "HEAD");
    return true;
}

void Dispatch(HTTPContext& context) {
    if (AnswerRedirect(context)) return;
    const std::string& method = context.variables.method;
    if (method == "GET")
        HandleGetHead(context, true);
    else if (method == "HEAD")
        HandleGetHead(context, false);
    else if (method == "POST")
        HandlePost(context);
    else
        SendNotImplemented(context);
}

}  // namespace

void NoteRequestLine(HTTPContext& context, const std::string& requestLine) {
    context.idle.store(false);
    thread_local std::string text;  // kept: no allocation per request
    text.assign("< ").append(requestLine);
    LogTransaction(context.logId, CutText(text, RequestLogLength));
}

RequestStage ReadRequest(HTTPContext& context) {
    Channel& channel = *context.channel;
    std::string& requestLine = context.requestLine;
    bool cut = false;
    channel.StartReadDeadline(HeaderDeadlineMs, HeaderBytesPerSecond, HeaderDeadlineMaxMs, false,
                              context.firstRequest && context.nextHeadStartMs == 0 ? channel.OpenedMs()
                                                                                   : context.nextHeadStartMs);
    context.firstRequest = false;
    context.nextHeadStartMs = 0;
    if (!channel.ReadLine(requestLine, RequestLineLength, &cut)) {
        channel.StopReadDeadline();
        return RequestStage::Ended;
    }
    if (!context.requestLineNoted) NoteRequestLine(context, requestLine);
    context.requestLineNoted = false;
    context.settings = CurrentSettings();

    std::string_view whole = UpToNul(requestLine);
    // Kept by the thread, as the parts below.
    thread_local std::string working;
    working.assign(CutText(whole, WorkingLineLength));
    cut = cut || working.size() < whole.size();
    while (working.empty()) {
        if (!channel.ReadLine(working, WorkingLineLength, &cut)) {
            context.closeAfter = true;
            return RequestStage::Answered;  // nothing to answer: the connection ends
        }
        working.resize(UpToNul(working).size());
    }

    // Kept by the thread (one request at a time on it): its texts keep
    // their buffers between requests.
    thread_local RequestLineParts parts;
    if (!SplitRequestLine(working, parts)) {
        channel.StopReadDeadline();
        // A line cut short leaves its own header lines unread: they are
        // no requests, so the connection ends after the one answer.
        if (cut) {
            context.closeAfter = true;
            context.drainOnClose = true;
        }
        SendBadRequest(context, "");
        return RequestStage::Answered;
    }
    // Whole: a target longer than the working copy left no second space.
    context.target.assign(parts.rawURL);
    Framing framing;
    ReadHeaderLines(context, framing);
    channel.StopReadDeadline();
    if (channel.TimedOut()) return RequestStage::Ended;
    context.oldProtocol = IsOldProtocol(parts.version);
    if (context.oldProtocol && !framing.keepAlive) context.closeAfter = true;
    if (RefuseRequest(context, framing)) return RequestStage::Answered;
    if (CleanUpURL(parts.rawURL, context.path, context.host) != CleanURLResult::Ok) {
        SendBadRequest(context, "");
        return RequestStage::Answered;
    }
    context.variables.method.assign(parts.method);
    return RequestStage::Read;
}

bool AnswerWithoutWaiting(HTTPContext& context) {
    if (context.contentLength > 0) return false;
    thread_local std::string location;
    if (DecideRedirect(context, location)) return true;
    const std::string& method = context.variables.method;
    if (method == "GET") return PlanGetHead(context, true);
    if (method == "HEAD") return PlanGetHead(context, false);
    return method != "POST";  // 501
}

bool AnswerRequest(HTTPContext& context, RequestStage stage, bool& closeAfter) {
    closeAfter = true;
    if (stage == RequestStage::Ended) return false;
    Channel& channel = *context.channel;
    if (stage == RequestStage::Read) {
        if (context.contentLength > 0)
            channel.StartReadDeadline(BodyGraceMs, BodyBytesPerSecond, BodyDeadlineMaxMs, true);
        Dispatch(context);
    }
    SkipUnreadBody(context);
    channel.StopReadDeadline();
    // A body (or a head) that came too slowly ends the session without an answer.
    if (channel.TimedOut()) return false;
    closeAfter = context.closeAfter;
    return true;
}

bool HandleRequest(HTTPContext& context, bool& closeAfter) {
    return AnswerRequest(context, ReadRequest(context), closeAfter);
}

}  // namespace bx
