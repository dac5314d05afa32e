#pragma once
// Pure parsing steps of the request reader, testable and fuzzable alone.
#include <string>
#include <string_view>

namespace bx {

struct RequestLineParts {
    std::string method;  // cut to 8
    std::string rawURL;  // cut to 1024
};
// False when either space is missing (400 Bad Request).
bool SplitRequestLine(std::string_view line, RequestLineParts& parts);

enum class CleanURLResult { Ok, BadRequest };
// Percent-decoding (one pass), ".." removal, "http://host" prefix handling.
// A "%" without two hex digits, or an escape decoding to NUL, gives BadRequest.
CleanURLResult CleanUpURL(std::string_view rawURL, std::string& path, std::string& host);

// Header name match: line begins with name (ASCII case ignored); value is
// the rest with the spaces after the name removed.
bool MatchHeader(std::string_view line, std::string_view name, std::string_view& value);

}  // namespace bx
