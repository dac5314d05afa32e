#include <cstdint>

#include "server/http/cgi.h"
#include "server/http/common_log.h"
#include "server/http/context.h"
#include "server/http/request.h"
#include "server/http/response.h"
#include "server/http/text_cut.h"

namespace bx {

namespace {

constexpr std::string_view DefaultLanguage = "en";

// A raw NUL ends a text, as it would in the line's character array.
std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// Leading decimal digits; a value past 32 bits saturates (the body reader
// streams, it never allocates by this number).
uint32_t LeadingNumber(std::string_view text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + uint64_t(c - '0');
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

void ReadHeaderLines(HTTPContext& context) {
    context.path.clear();
    context.host.clear();
    context.ifModifiedSince.clear();
    context.domain.reset();
    context.contentLength = 0;
    std::string language(DefaultLanguage);
    context.environment.Discard();
    context.environment.Add("REMOTE_HOST", context.clientName);

    const bool logHeaders = HeaderLogging();
    std::string line;
    for (;;) {
        if (!context.channel->ReadLine(line, WorkingLineLength)) break;
        if (logHeaders) LogTransaction(context.logId, CutText("< " + line, RequestLogLength));
        if (line.empty()) break;
        std::string_view text = UpToNul(line), value;
        if (MatchHeader(text, "Accept-Language:", value)) {
            language = std::string(CutText(value, AcceptLanguageLength));
        } else if (MatchHeader(text, "Content-Length:", value)) {
            context.contentLength = LeadingNumber(value);
            context.environment.Add("CONTENT_LENGTH", value);
        } else if (MatchHeader(text, "Content-Type:", value)) {
            context.environment.Add("CONTENT_TYPE", value);
        } else if (MatchHeader(text, "Connection:", value)) {
            std::string_view close = "close";
            context.closeAfter = MatchHeader(value, close, value);
        } else if (MatchHeader(text, "Host:", value)) {
            if (context.host.empty()) context.host = std::string(CutText(value, HostLength));
        } else if (MatchHeader(text, "If-Modified-Since:", value)) {
            context.ifModifiedSince = std::string(CutText(value, IfModifiedSinceLength));
        }
    }
    context.environment.Add("HTTP_ACCEPT_LANGUAGE", language);
}

}  // namespace

bool HandleRequest(HTTPContext& context, bool& closeAfter) {
    closeAfter = true;
    std::string& requestLine = context.requestLine;
    if (!context.channel->ReadLine(requestLine, RequestLineLength)) return false;
    LogTransaction(context.logId, CutText("< " + requestLine, RequestLogLength));

    std::string working(CutText(UpToNul(requestLine), WorkingLineLength - 1));
    bool lineRead = true;
    while (working.empty()) {
        if (!context.channel->ReadLine(working, WorkingLineLength)) {
            lineRead = false;
            context.closeAfter = true;
            break;
        }
        working.resize(UpToNul(working).size());
    }

    if (lineRead) {
        RequestLineParts parts;
        if (!SplitRequestLine(working, parts)) {
            SendBadRequest(context, "");
        } else {
            ReadHeaderLines(context);
            if (CleanUpURL(parts.rawURL, context.path, context.host) != CleanURLResult::Ok) {
                SendBadRequest(context, "");
            } else {
                context.environment.Add("REQUEST_METHOD", parts.method);
                if (parts.method == "GET")
                    HandleGetHead(context, true);
                else if (parts.method == "HEAD")
                    HandleGetHead(context, false);
                else if (parts.method == "POST")
                    HandlePost(context);
                else
                    SendNotImplemented(context);
            }
        }
    }
    closeAfter = context.closeAfter;
    return true;
}

}  // namespace bx
