// The redirect to the secure server: which plain requests go there, and
// the address they are given, as a table of named cases.
#include "server/http/https_redirect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bx {
namespace {

// By default both servers are on, as 3 sets bit 0 and bit 1. Ports(8443, 1) clears bit 1, and
// Ports(0) keeps the bit but gives no port; either is enough to stop the redirect.
PortSettings Ports(uint32_t securePort, uint8_t enable = 3) {
    PortSettings ports;
    ports.serverPort[0] = 8080;
    ports.serverPort[1] = securePort;
    ports.enable = enable;
    return ports;
}

// target and path are given apart because they serve different decisions: the challenge exemption
// goes by the cleaned path, the location is built from the raw target. With target
// /a%20b/%2e%2e/?%zz and path /a b/?%zz the expected location still carries the escapes. Rows are
// filled by position, so a new member belongs at the end, with a default.
struct Case {
    const char* name;
    const char* host;
    const char* target;
    const char* path;  // as the reader cleaned it
    PortSettings ports;
    std::optional<std::string> location;  // nothing: not redirected
    // With these two defaults a row is a plain request to a domain that wants the redirect, so a
    // row that leaves them out and expects nothing is refused for its host, target, path or ports.
    bool secure = false;
    bool domainAsks = true;
};

const Case Cases[] = {
    {"PathWithQuery", "example.org", "/docs/a.html?x=1&y=%41", "/docs/a.html?x=1&y=%41", Ports(8443),
     "https://example.org:8443/docs/a.html?x=1&y=%41"},
    {"Root", "example.org", "/", "/", Ports(8443), "https://example.org:8443/"},
    {"AcmeChallengeServedAsToday", "example.org", "/.well-known/acme-challenge/tok3n",
     "/.well-known/acme-challenge/tok3n", Ports(8443), std::nullopt},
    // What is served is decided on the cleaned path, as the file is found.
    {"AcmeChallengeSpelledWithEscapes", "example.org", "/.well-known/acme%2Dchallenge/t",
     "/.well-known/acme-challenge/t", Ports(8443), std::nullopt},
    {"AcmeFolderItselfRedirected", "example.org", "/.well-known/acme-challenge", "/.well-known/acme-challenge",
     Ports(8443), "https://example.org:8443/.well-known/acme-challenge"},
    {"OtherWellKnownRedirected", "example.org", "/.well-known/security.txt", "/.well-known/security.txt", Ports(8443),
     "https://example.org:8443/.well-known/security.txt"},
    {"Port443Omitted", "example.org", "/a", "/a", Ports(443), "https://example.org/a"},
    {"OtherPortKept", "example.org", "/a", "/a", Ports(4443), "https://example.org:4443/a"},
    {"HostPortStripped", "example.org:8080", "/a", "/a", Ports(443), "https://example.org/a"},
    {"HostEmptyPortStripped", "example.org:", "/a", "/a", Ports(443), "https://example.org/a"},
    {"HostTrailingBlanks", "example.org \t", "/a", "/a", Ports(443), "https://example.org/a"},
    {"IPv4Host", "127.0.0.1:8080", "/a", "/a", Ports(8443), "https://127.0.0.1:8443/a"},
    {"IPv6LiteralKeptBracketed", "[::1]:8080", "/a", "/a", Ports(8443), "https://[::1]:8443/a"},
    {"IPv6LiteralWithoutPort", "[2001:db8::1]", "/", "/", Ports(443), "https://[2001:db8::1]/"},
    {"MissingHost", "", "/a", "/a", Ports(8443), std::nullopt},
    {"HostOnlyPort", ":8080", "/a", "/a", Ports(8443), std::nullopt},
    {"HostWithSpace", "example.org evil", "/a", "/a", Ports(8443), std::nullopt},
    {"HostWithLineBreak", "example.org\r\nSet-Cookie: x", "/a", "/a", Ports(8443), std::nullopt},
    {"HostWithUserInfo", "user@example.org", "/a", "/a", Ports(8443), std::nullopt},
    {"HostWithSlash", "example.org/evil", "/a", "/a", Ports(8443), std::nullopt},
    {"HostNotASCII", "b\u00FCcher.example", "/a", "/a", Ports(8443), std::nullopt},
    {"HostPortNotDigits", "example.org:80x", "/a", "/a", Ports(8443), std::nullopt},
    {"HostTwoColons", "example.org:80:81", "/a", "/a", Ports(8443), std::nullopt},
    {"IPv6Unclosed", "[::1", "/a", "/a", Ports(8443), std::nullopt},
    {"IPv6Empty", "[]", "/a", "/a", Ports(8443), std::nullopt},
    {"IPv6NotHex", "[::g]", "/a", "/a", Ports(8443), std::nullopt},
    {"IPv6TextAfter", "[::1]x", "/a", "/a", Ports(8443), std::nullopt},
    {"SecureServerDisabled", "example.org", "/a", "/a", Ports(8443, 1), std::nullopt},
    {"SecureServerOnPortZero", "example.org", "/a", "/a", Ports(0), std::nullopt},
    {"ArrivedOnSecureServer", "example.org", "/a", "/a", Ports(8443), std::nullopt, true},
    {"DomainDoesNotAsk", "example.org", "/a", "/a", Ports(8443), std::nullopt, false, false},
    {"AbsoluteFormLosesAuthority", "example.org", "http://example.org/a?q", "/a?q", Ports(8443),
     "https://example.org:8443/a?q"},
    {"AbsoluteFormUpperCaseScheme", "example.org", "HTTP://example.org/a", "/a", Ports(443), "https://example.org/a"},
    {"AbsoluteFormWithoutPath", "example.org", "http://example.org", "http:/example.org", Ports(443),
     "https://example.org/"},
    {"AbsoluteFormOnlyQuery", "example.org", "http://example.org?x=1", "http:/example.org?x=1", Ports(443),
     "https://example.org/?x=1"},
    {"TargetWithoutSlash", "example.org", "a.html", "a.html", Ports(8443), std::nullopt},
    {"AsteriskTarget", "example.org", "*", "*", Ports(8443), std::nullopt},
    // Bytes that a URL does not hold as they are leave as escapes: the
    // line and the page stay ASCII, and no quote or bracket ends the link.
    {"BytesEscaped", "example.org", "/a\"b<c>\x01\t\x7F\xC3\xA9?q=`{|}^\\", "/a", Ports(443),
     "https://example.org/a%22b%3Cc%3E%01%09%7F%C3%A9?q=%60%7B%7C%7D%5E%5C"},
    // Escapes the client sent stay as they were: the target as received.
    {"EscapesKept", "example.org", "/a%20b/%2e%2e/?%zz", "/a b/?%zz", Ports(443),
     "https://example.org/a%20b/%2e%2e/?%zz"},
};

class HTTPSRedirect : public testing::TestWithParam<Case> {};

TEST_P(HTTPSRedirect, Decides) {
    const Case& c = GetParam();
    RedirectRequest request;
    request.secure = c.secure;
    request.domainAsks = c.domainAsks;
    request.ports = c.ports;
    request.host = c.host;
    request.target = c.target;
    request.path = c.path;
    // A marker rather than an empty string, so that a refusal which clears or half fills location
    // is noticed.
    std::string location = "untouched";
    const bool redirected = DecideHTTPSRedirect(request, location);
    EXPECT_EQ(redirected, c.location.has_value());
    // EXPECT_EQ lets the test go on after a mismatch, so this branch follows the expected value,
    // not the returned one. A redirect wrongly refused then fails here too and shows what location
    // held.
    if (c.location) {
        EXPECT_EQ(location, *c.location);
    } else {
        EXPECT_EQ(location, "untouched");
    }
}

// The row's name ends the test's name, as in Table/HTTPSRedirect.Decides/Root. GoogleTest wants
// these names unique and made of letters, digits or underscores, so a new row cannot reuse a name
// or put a space in it.
INSTANTIATE_TEST_SUITE_P(Table, HTTPSRedirect, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// An empty result means the value was refused. An accepted host comes back as written but without
// its port: Example.ORG keeps its case and [fe80::1] its brackets.
TEST(RedirectHost, PartsOfHostValues) {
    EXPECT_EQ(RedirectHost("Example.ORG:80"), "Example.ORG");
    EXPECT_EQ(RedirectHost("[fe80::1]:1"), "[fe80::1]");
    EXPECT_EQ(RedirectHost("a_b-c.d"), "a_b-c.d");
    EXPECT_EQ(RedirectHost(" example.org"), "");  // the reader already took the blanks before it
    // Escapes in a host are not decoded: %6D would spell m and give example.org, yet the value is
    // refused whole.
    EXPECT_EQ(RedirectHost("exa%6Dple.org"), "");
}

}  // namespace
}  // namespace bx
