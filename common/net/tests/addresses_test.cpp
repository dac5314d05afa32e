/*
 * Checks the conversions between IPv4 addresses and text: an address printed with or without
 * brackets, text recognised as a dotted address, and a host name looked up for an address.
 */
#include "common/net/channel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace bx {
namespace {

// The result is in network byte order, as inet_pton leaves it, which is the form the functions
// under test are given.
uint32_t Address(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

TEST(AddressToText, PlainAndBracketed) {
    EXPECT_EQ(AddressToText(Address("192.168.1.20"), true), "[192.168.1.20]");
    EXPECT_EQ(AddressToText(Address("10.0.0.5"), false), "10.0.0.5");
    EXPECT_EQ(AddressToText(Address("0.0.0.0"), false), "0.0.0.0");
    EXPECT_EQ(AddressToText(Address("255.255.255.255"), false), "255.255.255.255");
}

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
        // A copy, since the call may change its argument in place.
        std::string text = c.text;
        EXPECT_EQ(IsDottedAddress(text), c.result);
        EXPECT_EQ(text, c.after);
    }
}

TEST(AddressToHostName, LoopbackHasSomeName) {
    std::string name;
    // Whether loopback has a name depends on the machine, so both outcomes pass; without one the
    // name must be the bracketed address.
    bool found = AddressToHostName(Address("127.0.0.1"), name);
    if (found)
        EXPECT_FALSE(name.empty());
    else
        EXPECT_EQ(name, "[127.0.0.1]");
}

}  // namespace
}  // namespace bx
