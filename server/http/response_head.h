#pragma once
// Collects a response's header lines in one buffer so that they leave in
// one write, together with a small body; each line is logged as it is added.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/file_cache.h"

namespace bx {

struct HTTPContext;
struct Translation;

inline constexpr size_t ResponseLogLength = 1024;  // "> " + line, cut

// "> " + text to the transaction log when forced or when header logging is on.
void LogResponseLine(HTTPContext& context, std::string_view text, bool forceLog);

class ResponseHead {
public:
    // The buffer is kept by the thread from one response to the next.
    explicit ResponseHead(HTTPContext& context);
    ~ResponseHead();
    ResponseHead(const ResponseHead&) = delete;
    ResponseHead& operator=(const ResponseHead&) = delete;

    void Line(std::string_view text, bool forceLog = false);
    // name and value as one line.
    void Line(std::string_view name, std::string_view value, bool forceLog = false);
    void Number(std::string_view name, unsigned long long value);
    // "Date: " and the current time.
    void DateLine();
    // Header, then body (may be empty), in one write; -1 on failure.
    long Send(std::string_view body = {});
    // Header only, with more data (a file) following at once.
    long SendBeforeFile();

private:
    HTTPContext& context_;
    std::string buffer_;
};

// Adds "Content-Length:" and the empty line, then sends the header and,
// when wanted, the file: small files in the header's write, larger ones
// with sendfile in blocks. Returns the body bytes sent (the logged size).
// A body cut short (file shrank or vanished) closes the connection after.
uint64_t SendFileResponse(HTTPContext& context, ResponseHead& head, const std::string& fileName, uint64_t size,
                          bool bodyWanted, bool directory = false);

// The open-file cache's entry for a file that a static answer sends whole,
// when it is the file the URL translation found (size, Last-Modified text);
// nullptr: answer with SendFileResponse.
CachedFilePtr FindCachedFile(HTTPContext& context, const std::string& fileName, uint64_t size,
                             std::string_view lastModified);
// As SendFileResponse, for a file from the cache: its "Content-Length:",
// the empty line, then the body.
uint64_t SendCachedFile(HTTPContext& context, ResponseHead& head, const CachedFile& file);

// The domain's own 404 page ("/404*.html", sent as it is on disk): true
// with page filled in when there is one. Without mayRead no directory is
// read: nothing when the page's directory listing is not kept.
std::optional<bool> FindNotFoundPage(const HTTPContext& context, Translation& page, bool mayRead);
// The 404 answer with the domain's own page (nullptr: the built-in text);
// cached, when given, holds the page.
void SendNotFoundPage(HTTPContext& context, bool bodyWanted, const Translation* page, CachedFilePtr cached);

}  // namespace bx
