/*
 * Checks the helpers that print an address, recognise dotted text and look up a host name. The two
 * loopback lookups accept either outcome, because the answer depends on the machine's resolver;
 * what they fix is the content of the name in each case.
 */
#include "common/net/channel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace bx {
namespace {

// value() throws on a literal FromText refuses, so a mistyped address fails its test at once.
PeerAddress Address(const char* text) { return PeerAddress::FromText(text).value(); }

TEST(AddressToText, PlainAndBracketed) {
    EXPECT_EQ(AddressToText(Address("192.168.1.20"), true), "[192.168.1.20]");
    EXPECT_EQ(AddressToText(Address("10.0.0.5"), false), "10.0.0.5");
    EXPECT_EQ(AddressToText(Address("0.0.0.0"), false), "0.0.0.0");
    EXPECT_EQ(AddressToText(Address("255.255.255.255"), false), "255.255.255.255");
    EXPECT_EQ(AddressToText(Address("::1"), true), "[::1]");
    EXPECT_EQ(AddressToText(Address("2001:db8::1"), false), "2001:db8::1");
}

// The text is both input and output: success strips the brackets, refusal leaves the text as it
// was, as with "[]". "1234" passes, so a true result does not promise four parts.
TEST(IsDottedAddress, Table) {
    struct Case {
        const char* name;
        std::string text;
        bool result;
        std::string after;
    } cases[] = {
        {"bracketed_removed", "[10.0.0.1]", true, "10.0.0.1"},
        {"plain", "10.0.0.1", true, "10.0.0.1"},
        {"single_run", "1234", true, "1234"},
        {"trailing_letter", "10.0.0.1x", false, "10.0.0.1x"},
        {"double_dot", "10..1", false, "10..1"},
        {"leading_dot", ".10", false, ".10"},
        {"trailing_dot", "10.", false, "10."},
        {"empty", "", false, ""},
        {"empty_brackets", "[]", false, "[]"},
        {"open_bracket_only", "[10.0.0.1", false, "[10.0.0.1"},
        {"host_name", "example.org", false, "example.org"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // IsDottedAddress may change its argument, so it gets a copy and the table row stays as
        // written.
        std::string text = c.text;
        EXPECT_EQ(IsDottedAddress(text), c.result);
        EXPECT_EQ(text, c.after);
    }
}

TEST(AddressToHostName, LoopbackHasSomeName) {
    std::string name;
    bool found = AddressToHostName(Address("127.0.0.1"), name);
    // A name that was found may be anything but empty; otherwise the caller still gets a printable
    // text, the address in brackets.
    if (found)
        EXPECT_FALSE(name.empty());
    else
        EXPECT_EQ(name, "[127.0.0.1]");
}

TEST(AddressToHostName, IPv6LoopbackHasSomeName) {
    std::string name;
    bool found = AddressToHostName(Address("::1"), name);
    if (found)
        EXPECT_FALSE(name.empty());
    else
        EXPECT_EQ(name, "[::1]");
}

TEST(AddressToHostName, UnnamedIPv6GivesTheBracketedAddress) {
    // A documentation prefix (RFC 3849): no name server holds a name for it.
    std::string name;
    EXPECT_FALSE(AddressToHostName(Address("2001:db8::dead:beef"), name));
    EXPECT_EQ(name, "[2001:db8::dead:beef]");
}

}  // namespace
}  // namespace bx
