/*
 * Builds response heads line by line in one buffer and sends each complete head together with its
 * short body in a single call. The senders of fixed answers follow one order: status line first,
 * then the headers, an empty line that ends the head, the send, and last the common log entry.
 * Lines go to the transaction log as they are added, so before the bytes leave. A 404 first looks
 * for the domain's own page; when it has one, the head is handed over still open to the file
 * senders, which have to finish it.
 */
#include "server/http/response.h"

#include <string.h>
#include <charconv>
#include <sys/uio.h>

#include "common/time/datetime.h"
#include "server/content/domains.h"
#include "server/http/common_log.h"
#include "server/http/context.h"
#include "server/http/response_head.h"
#include "server/http/text_cut.h"

namespace bx {

namespace {

constexpr std::string_view BuiltInNotFoundBody = "404 Not Found\r\n";
// The star is handed to the URL translation as it stands; nothing here expands it.
constexpr std::string_view CustomNotFoundPath = "/404*.html";
constexpr std::string_view ServerErrorBody = "500 Internal Server Error\r\n";
// Room for a whole head, so that a kept buffer never grows again.
constexpr size_t HeadBufferSize = 512;

}  // namespace

// The "> " mark counts towards ResponseLogLength, so a long line loses two bytes more of its own
// text.
void LogResponseLine(HTTPContext& context, std::string_view text, bool forceLog) {
    if (!forceLog && !context.settings->logging.HeaderLogging()) return;
    thread_local std::string line;  // kept: no allocation per line
    line.assign("> ").append(text);
    LogTransaction(context.logId, CutText(line, ResponseLogLength));
}

// Kept by the thread, not the connection: an idle connection holds none.
// A head made while another is open on the thread finds it empty and
// allocates its own.
static thread_local std::string spareHeadBuffer;

// The swapped-in buffer still holds the last head's text, hence the clear, which leaves its
// capacity in place.
ResponseHead::ResponseHead(HTTPContext& context) : context_(context) {
    buffer_.swap(spareHeadBuffer);
    buffer_.clear();
    buffer_.reserve(HeadBufferSize);
}

// With nested heads the inner one gives its buffer back first; the outer then swaps its own in and
// frees the inner's.
ResponseHead::~ResponseHead() { spareHeadBuffer.swap(buffer_); }

void ResponseHead::Line(std::string_view text, bool forceLog) { Line(text, {}, forceLog); }

void ResponseHead::Line(std::string_view name, std::string_view value, bool forceLog) {
    const size_t start = buffer_.size();
    buffer_.append(name).append(value).append("\r\n");
    // The logged view leaves out CR LF: an empty line added at 40 bytes makes the buffer 42, end
    // 40, and logs a bare "> ". The view is taken after the append, which may move the buffer.
    const size_t end = buffer_.size() - 2;
    LogResponseLine(context_, std::string_view(buffer_).substr(start, end - start), forceLog);
}

void ResponseHead::Number(std::string_view name, unsigned long long value) {
    char digits[24];
    auto [last, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;  // 24 places hold any 64-bit value
    // to_chars writes no terminating NUL, so the length comes from last: 0 gives one digit, the
    // largest 64-bit value 20.
    Line(name, std::string_view(digits, static_cast<size_t>(last - digits)));
}

void ResponseHead::DateLine() {
    char text[HTTPDateCapacity];
    Line("Date: ", HTTPDateNowInto(text));
}

long ResponseHead::Send(std::string_view body) {
    // iovec has no const form, hence the cast. An empty body is left out of the count rather than
    // sent as a zero-length piece.
    iovec pieces[2] = {{buffer_.data(), buffer_.size()}, {const_cast<char*>(body.data()), body.size()}};
    return context_.channel->SendV(pieces, body.empty() ? 1 : 2);
}

long ResponseHead::SendBeforeFile() { return context_.channel->SendMore(buffer_.data(), buffer_.size()); }

void SendResponseLine(HTTPContext& context, std::string_view text, bool forceLog) {
    // Text and line end in one send: the same bytes, one system call.
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    context.channel->Send(line);
    LogResponseLine(context, text, forceLog);
}

void SendBadRequest(HTTPContext& context, std::string_view reason) {
    std::string status = "HTTP/1.1 400 ";
    status.append(reason.empty() ? std::string_view("Bad Request") : reason);
    ResponseHead head(context);
    // Cut before Line adds CR LF, so a long reason can't cost the line its end. The limit includes
    // the 13 bytes of "HTTP/1.1 400 ".
    head.Line(CutText(status, StatusLineLength), true);
    // Without a length a client would read until the connection closes.
    head.Number("Content-Length: ", 0);
    head.Line("");
    head.Send();
    CommonLog(context, "400", 0);
}

void SendNotImplemented(HTTPContext& context) {
    ResponseHead head(context);
    head.Line("HTTP/1.1 501 Not Implemented", true);
    head.Number("Content-Length: ", 0);
    head.Line("");
    head.Send();
    CommonLog(context, "501", 0);
}

void SendRedirect(HTTPContext& context, std::string_view status, std::string_view location, bool bodyWanted) {
    // Kept by the thread: no allocation per redirect once they have grown.
    thread_local std::string link, body;
    // The location is plain ASCII without quotes or angle brackets: only
    // "&" needs its entity.
    link.clear();
    for (char c : location) {
        if (c == '&')
            link.append("&amp;");
        else
            link.push_back(c);
    }
    // The page is built before the head because Content-Length needs its size, for a HEAD as well,
    // which gets the length but no body and is logged with 0 bytes. "/a?x=1&y=2" becomes
    // "/a?x=1&amp;y=2" in the page, while the Location line keeps the plain form.
    body.assign("<html><head><title>").append(status).append("</title></head><body><p>").append(status);
    body.append(": <a href=\"").append(link).append("\">").append(link).append("</a></p></body></html>\r\n");

    ResponseHead head(context);
    thread_local std::string statusLine;
    statusLine.assign("HTTP/1.1 ").append(status);
    head.Line(statusLine, true);
    head.DateLine();
    head.Line("Location: ", location);
    head.Line("Content-Type: text/html");
    head.Number("Content-Length: ", body.size());
    head.Line("");
    if (bodyWanted)
        head.Send(body);
    else
        head.Send();
    CommonLog(context, status.substr(0, 3), bodyWanted ? body.size() : 0);
}

// The header only announces the close; ending the connection is left to the caller. status must
// begin with its three-digit code, which is cut out for the common log.
void SendRefusal(HTTPContext& context, std::string_view status) {
    ResponseHead head(context);
    head.Line("HTTP/1.1 " + std::string(status), true);
    head.DateLine();
    head.Line("Connection: close");
    head.Number("Content-Length: ", 0);
    head.Line("");
    head.Send();
    CommonLog(context, std::string(status.substr(0, 3)), 0);
}

// The reason goes to the log alone; the client gets the same fixed text whatever failed.
void SendServerError(HTTPContext& context, std::string_view reason) {
    LogTransaction(context.logId, reason);
    ResponseHead head(context);
    head.Line("HTTP/1.1 500 Internal Server Error", true);
    head.DateLine();
    head.Line("Content-Type: text/plain");
    head.Number("Content-Length: ", ServerErrorBody.size());
    head.Line("");
    head.Send(ServerErrorBody);
    CommonLog(context, "500", ServerErrorBody.size());
}

void SendNoTemporaryFile(HTTPContext& context, int error) {
    SendServerError(context,
                    std::string("Cannot create or write a temporary file in the working directory (") + strerror(error) + ")");
}

// True means page describes a file that can be sent, false that the built-in text has to do. An
// empty result is passed on from the translation undecided, so a caller with mayRead false must
// check for it.
std::optional<bool> FindNotFoundPage(const HTTPContext& context, Translation& page, bool mayRead) {
    std::string pagePath(CustomNotFoundPath);
    if (!context.domain) return false;
    std::optional<bool> found = mayRead ? TranslateURL(context.domain.get(), pagePath, page)
                                        : TranslateURLWithoutReading(context.domain.get(), pagePath, page);
    // Sent as it is on disk: never a directory, a program or an unexpanded page.
    if (found && *found) return !page.directory && !page.cgi && !page.ssi;
    return found;
}

void SendNotFound(HTTPContext& context, bool bodyWanted) {
    Translation page;
    // The dereference needs a decided answer, which is why this lookup is allowed to read.
    const bool custom = *FindNotFoundPage(context, page, true);
    SendNotFoundPage(context, bodyWanted, custom ? &page : nullptr, nullptr);
}

// A null page selects the built-in text. cached may be null: the cache is then asked, but only
// when a body is wanted. A HEAD takes the SendFileResponse way even if the caller passed a cached
// file.
void SendNotFoundPage(HTTPContext& context, bool bodyWanted, const Translation* page, CachedFilePtr cached) {
    ResponseHead head(context);
    head.Line("HTTP/1.1 404 Not Found", true);
    head.DateLine();
    uint64_t logged = 0;
    if (page) {
        head.Line("Content-Type: text/html");
        if (bodyWanted && !cached) cached = FindCachedFile(context, page->fileName, page->size, page->lastModified);
        logged = cached && bodyWanted ? SendCachedFile(context, head, *cached)
                                      : SendFileResponse(context, head, page->fileName, page->size, bodyWanted);
    } else {
        head.Line("Content-Type: text/plain");
        // A HEAD is told the same 15 bytes a GET would receive, though logged stays 0 for it.
        head.Number("Content-Length: ", BuiltInNotFoundBody.size());
        head.Line("");
        if (bodyWanted) {
            head.Send(BuiltInNotFoundBody);
            logged = BuiltInNotFoundBody.size();
        } else {
            head.Send();
        }
    }
    CommonLog(context, "404", logged);
}

}  // namespace bx
