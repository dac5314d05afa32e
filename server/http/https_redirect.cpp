#include "server/http/https_redirect.h"

#include <charconv>

#include "common/text/ascii_case.h"
#include "common/text/hex.h"

namespace bx {

namespace {

constexpr uint32_t DefaultHTTPSPort = 443;
constexpr std::string_view AbsolutePrefix = "http://";
constexpr std::string_view SecureScheme = "https://";

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z'); }
bool IsHostByte(char c) { return IsAlnum(c) || c == '-' || c == '.' || c == '_'; }
bool IsLiteralByte(char c) { return HexDigitValue(c) >= 0 || c == ':' || c == '.'; }

// A port the client gave: digits only (RFC 3986 allows none at all).
bool IsPortText(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Bytes a URL may not hold as they are (controls, blanks, 8-bit bytes and
// the few that RFC 3986 leaves out) go as %XX: the Location line and the
// page's link stay plain ASCII whatever the client sent.
bool Escaped(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return true;
    return std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos;
}

// The path and query of the target; an absolute-form target loses its
// scheme and authority. Empty when the target names no path.
std::string_view PathAndQuery(std::string_view target, bool& needsSlash) {
    needsSlash = false;
    if (StartsWithNoCase(target, AbsolutePrefix)) {
        std::string_view rest = target.substr(AbsolutePrefix.size());
        const size_t end = rest.find_first_of("/?");
        if (end == std::string_view::npos) {
            needsSlash = true;
            return {};
        }
        needsSlash = rest[end] == '?';
        return rest.substr(end);
    }
    if (target.empty() || target.front() != '/') return {};
    return target;
}

}  // namespace

std::string_view RedirectHost(std::string_view value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::string_view host, rest;
    if (!value.empty() && value.front() == '[') {
        const size_t close = value.find(']');
        if (close == std::string_view::npos || close < 2) return {};
        host = value.substr(0, close + 1);
        for (char c : host.substr(1, host.size() - 2))
            if (!IsLiteralByte(c)) return {};
        rest = value.substr(close + 1);
    } else {
        const size_t colon = value.find(':');
        host = value.substr(0, colon);
        if (host.empty()) return {};
        for (char c : host)
            if (!IsHostByte(c)) return {};
        rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
    }
    if (!rest.empty() && (rest.front() != ':' || !IsPortText(rest.substr(1)))) return {};
    return host;
}

bool DecideHTTPSRedirect(const RedirectRequest& request, std::string& location) {
    if (!request.domainAsks || request.secure || !SecureServerListens(request.ports)) return false;
    if (request.path.starts_with(ACMEChallengePrefix)) return false;
    const std::string_view host = RedirectHost(request.host);
    if (host.empty()) return false;
    bool needsSlash = false;
    const std::string_view target = PathAndQuery(request.target, needsSlash);
    if (target.empty() && !needsSlash) return false;

    location.assign(SecureScheme).append(host);
    const uint32_t port = request.ports.serverPort[1];
    if (port != DefaultHTTPSPort) {
        char digits[12];
        auto [last, error] = std::to_chars(digits, digits + sizeof digits, port);
        (void)error;  // 12 places hold any 32-bit value
        location.append(":").append(digits, static_cast<size_t>(last - digits));
    }
    if (needsSlash) location.push_back('/');
    for (char c : target) {
        if (Escaped(c)) {
            location.push_back('%');
            AppendHexByte(static_cast<unsigned char>(c), location);
        } else {
            location.push_back(c);
        }
    }
    return true;
}

}  // namespace bx
