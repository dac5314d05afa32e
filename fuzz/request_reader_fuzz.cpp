// Drives the request reader's line splitting over a socketpair and the
// request-line, header and URL parsers with arbitrary bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/net/channel.h"
#include "server/http/context.h"
#include "server/http/request.h"

namespace {

// Fits in a socketpair's buffer, so one write never blocks.
constexpr size_t MaxInput = 64 * 1024;

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string_view PathPart(std::string_view url) { return url.substr(0, url.find('?')); }

void ParseLine(const std::string& line, bool first) {
    if (first) {
        bx::RequestLineParts parts;
        if (!bx::SplitRequestLine(line, parts)) return;
        Check(parts.method.size() <= bx::MethodLength);
        std::string path, host = "h";
        if (bx::CleanUpURL(parts.rawURL, path, host) == bx::CleanURLResult::Ok) {
            // The query travels as received; only the path is cleaned.
            Check(PathPart(path).find("..") == std::string::npos);
            Check(host.find("..") == std::string::npos);
            Check(host.size() <= bx::HostLength);
        }
        return;
    }
    static const char* const names[] = {
        "Accept-Language:", "Content-Length:", "Content-Type:", "Connection:", "Host:", "If-Modified-Since:"};
    for (const char* name : names) {
        std::string_view value;
        if (bx::MatchHeader(line, name, value)) Check(value.size() <= line.size());
    }
    // A length is taken only from digits with blanks around them.
    if (std::optional<uint64_t> length = bx::ParseContentLength(line)) {
        bool digit = false;
        for (char c : line) {
            Check(c == ' ' || c == '\t' || (c >= '0' && c <= '9'));
            digit = digit || (c >= '0' && c <= '9');
        }
        Check(digit);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MaxInput) return 0;
    // The URL clean-up alone, on the whole input.
    {
        std::string path, host;
        if (bx::CleanUpURL(std::string_view(reinterpret_cast<const char*>(data), size), path, host) ==
            bx::CleanURLResult::Ok) {
            Check(PathPart(path).find("..") == std::string::npos);
            Check(PathPart(path).find('\0') == std::string::npos);
        }
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    if (size > 0 && ::write(fds[1], data, size) != static_cast<ssize_t>(size)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    ::shutdown(fds[1], SHUT_WR);
    bx::Channel channel(fds[0], false);
    std::string line;
    bool first = true;
    while (channel.ReadLine(line, first ? bx::RequestLineLength : bx::WorkingLineLength)) {
        Check(line.size() < (first ? bx::RequestLineLength : bx::WorkingLineLength));
        Check(line.find('\n') == std::string::npos);
        ParseLine(line, first);
        first = line.empty();
    }
    ::close(fds[1]);
    return 0;
}
