#include "server/http/request.h"

#include "server/http/context.h"
#include "server/http/text_cut.h"

namespace bx {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != Lower(prefix[i])) return false;
    return true;
}

constexpr std::string_view AbsolutePrefix = "http://";

}  // namespace

bool SplitRequestLine(std::string_view line, RequestLineParts& parts) {
    size_t first = line.find(' ');
    if (first == std::string_view::npos) return false;
    std::string_view rest = line.substr(first + 1);
    size_t second = rest.find(' ');
    if (second == std::string_view::npos) return false;
    parts.method = std::string(line.substr(0, std::min(first, MethodLength)));
    parts.rawURL = std::string(CutText(rest.substr(0, second), RawURLLength));
    return true;
}

CleanURLResult CleanUpURL(std::string_view rawURL, std::string& path, std::string& host) {
    rawURL = CutText(rawURL, PathLength);
    // One pass of percent decoding; a decoded byte is never looked at again.
    std::string decoded;
    decoded.reserve(rawURL.size());
    for (size_t i = 0; i < rawURL.size(); ++i) {
        char c = rawURL[i];
        if (c == '\0') return CleanURLResult::BadRequest;  // never reaches a file name
        if (c != '%') {
            decoded.push_back(c);
            continue;
        }
        int high = i + 1 < rawURL.size() ? HexValue(rawURL[i + 1]) : -1;
        int low = i + 2 < rawURL.size() ? HexValue(rawURL[i + 2]) : -1;
        if (high < 0 || low < 0) return CleanURLResult::BadRequest;
        char byte = char(high * 16 + low);
        if (byte == '\0') return CleanURLResult::BadRequest;
        decoded.push_back(byte);
        i += 2;
    }
    // Removing every ".." until none is left leaves each run of dots with
    // its length modulo 2: one pass, dropping a pair as soon as it forms.
    std::string cleaned;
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
    path = std::string(rest);
    return CleanURLResult::Ok;
}

bool MatchHeader(std::string_view line, std::string_view name, std::string_view& value) {
    if (!StartsWithNoCase(line, name)) return false;
    line.remove_prefix(name.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    value = line;
    return true;
}

}  // namespace bx
