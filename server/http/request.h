#pragma once
// Pure parsing steps of the request reader, testable and fuzzable alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx {

struct RequestLineParts {
    std::string method;   // cut to 8
    std::string rawURL;   // cut to 1024
    std::string version;  // what follows the second space
};
// False when either space is missing (400 Bad Request).
bool SplitRequestLine(std::string_view line, RequestLineParts& parts);

enum class CleanURLResult { Ok, BadRequest };
// HTTP/1.0 (or older): such a client gets no chunked coding and a closed
// connection unless it asked for keep-alive.
bool IsOldProtocol(std::string_view version);

// The path (up to the first "?") is percent-decoded (one pass), every ".."
// is removed, an "http://host" prefix is handled, and runs of "/" become
// one; the query (from the first "?") follows exactly as received. A "%"
// without two hex digits, or an escape decoding to NUL, in the path gives
// BadRequest.
CleanURLResult CleanUpURL(std::string_view rawURL, std::string& path, std::string& host);

// A Content-Length value (what follows the colon): optional SP/HTAB, one or
// more decimal digits, optional SP/HTAB, nothing else. A value past 64 bits
// gives UINT64_MAX (too large for any body); anything else is no length.
std::optional<uint64_t> ParseContentLength(std::string_view value);

// Header name match: line begins with name (ASCII case ignored); value is
// the rest with the spaces and tabs after the name removed.
bool MatchHeader(std::string_view line, std::string_view name, std::string_view& value);

}  // namespace bx
