#include "server/http/request.h"

#include "common/text/ascii_case.h"
#include "common/text/hex.h"
#include "server/http/context.h"
#include "server/http/text_cut.h"

namespace bx {

namespace {

constexpr std::string_view AbsolutePrefix = "http://";

}  // namespace

bool SplitRequestLine(std::string_view line, RequestLineParts& parts) {
    size_t first = line.find(' ');
    if (first == std::string_view::npos) return false;
    std::string_view rest = line.substr(first + 1);
    size_t second = rest.find(' ');
    if (second == std::string_view::npos) return false;
    // Assigned, so that parts kept between requests keep their buffers.
    parts.method.assign(line.substr(0, std::min(first, MethodLength)));
    parts.rawURL.assign(CutText(rest.substr(0, second), RawURLLength));
    parts.version.assign(rest.substr(second + 1));
    return true;
}

bool IsOldProtocol(std::string_view version) { return version == "HTTP/1.0" || version.starts_with("HTTP/0."); }

CleanURLResult CleanUpURL(std::string_view rawURL, std::string& path, std::string& host) {
    rawURL = CutText(rawURL, PathLength);
    // Programs get the query as it came (CGI/1.1): "&", "=", "+" and "%"
    // inside values stay recoverable. Only the path is decoded.
    size_t mark = rawURL.find('?');
    std::string_view query = mark == std::string_view::npos ? std::string_view() : rawURL.substr(mark);
    std::string_view rawPath = rawURL.substr(0, mark);
    if (query.find('\0') != std::string_view::npos) return CleanURLResult::BadRequest;
    // One pass of percent decoding; a decoded byte is never looked at again.
    // The working texts are kept by the thread: no allocation per request.
    thread_local std::string decoded, cleaned;
    decoded.clear();
    decoded.reserve(rawPath.size());
    for (size_t i = 0; i < rawPath.size(); ++i) {
        char c = rawPath[i];
        if (c == '\0') return CleanURLResult::BadRequest;  // never reaches a file name
        if (c != '%') {
            decoded.push_back(c);
            continue;
        }
        int high = i + 1 < rawPath.size() ? HexDigitValue(rawPath[i + 1]) : -1;
        int low = i + 2 < rawPath.size() ? HexDigitValue(rawPath[i + 2]) : -1;
        if (high < 0 || low < 0) return CleanURLResult::BadRequest;
        char byte = char(high * 16 + low);
        if (byte == '\0') return CleanURLResult::BadRequest;
        decoded.push_back(byte);
        i += 2;
    }
    // Removing every ".." until none is left leaves each run of dots with
    // its length modulo 2: one pass, dropping a pair as soon as it forms.
    cleaned.clear();
    cleaned.reserve(decoded.size());
    for (char c : decoded) {
        cleaned.push_back(c);
        size_t n = cleaned.size();
        if (c == '.' && n >= 2 && cleaned[n - 2] == '.') cleaned.resize(n - 2);
    }
    std::string_view rest = cleaned;
    if (StartsWithNoCase(rest, AbsolutePrefix)) {
        rest.remove_prefix(AbsolutePrefix.size());
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        size_t slash = rest.find('/');
        if (slash != std::string_view::npos) {
            host = std::string(CutText(rest.substr(0, slash), HostLength));
            rest.remove_prefix(slash);
        }
    }
    // One "/" for every run: "//cgi-bin/x" must be the CGI path it names,
    // never a document spelling of the program file.
    path.clear();
    path.reserve(rest.size() + query.size());
    for (char c : rest) {
        if (c == '/' && !path.empty() && path.back() == '/') continue;
        path.push_back(c);
    }
    path.append(query);
    return CleanURLResult::Ok;
}

std::optional<uint64_t> ParseContentLength(std::string_view value) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    uint64_t number = 0;
    bool overflow = false;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        if (number > (UINT64_MAX - digit) / 10) overflow = true;
        if (!overflow) number = number * 10 + digit;
    }
    return overflow ? UINT64_MAX : number;
}

bool MatchHeader(std::string_view line, std::string_view name, std::string_view& value) {
    if (!StartsWithNoCase(line, name)) return false;
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    value = line;
    return true;
}

}  // namespace bx
