/*
 * Checks PeerAddress through its public calls: parsing and printing, conversion to and from socket
 * addresses, masking to a network, and equality with the hash. Most inputs are built with FromText
 * and most results compared as Text, so a fault in either of those shows up in several tests at
 * once. No test opens a socket; the socket addresses are filled in by hand or by ToSocketAddress.
 */
#include "common/net/peer_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>

#include <unordered_set>

namespace bx {
namespace {

TEST(PeerAddress, TextForms) {
    struct Case {
        const char* name;
        // A string_view, so that the NUL row can carry its full 5 bytes; as a plain C string it
        // would end after "::1" and be accepted.
        std::string_view input;
        const char* plain;  // nullptr: refused
        const char* bracketed;
        bool ipv6;
    } cases[] = {
        {"ipv4", "192.168.1.20", "192.168.1.20", "[192.168.1.20]", false},
        {"ipv4_zero", "0.0.0.0", "0.0.0.0", "[0.0.0.0]", false},
        {"loopback6", "::1", "::1", "[::1]", true},
        {"bracketed6", "[::1]", "::1", "[::1]", true},
        {"any6", "::", "::", "[::]", true},
        {"rfc5952_lower_and_shortest", "2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1", "[2001:db8::1]", true},
        {"rfc5952_longest_run", "2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", "[2001:db8::1:0:0:1]", true},
        {"mapped_is_ipv4", "::ffff:10.1.2.3", "10.1.2.3", "[10.1.2.3]", false},
        {"mapped_bracketed", "[::ffff:127.0.0.1]", "127.0.0.1", "[127.0.0.1]", false},
        {"compat_is_not_mapped", "::10.1.2.3", "::10.1.2.3", "[::10.1.2.3]", true},
        {"bracketed_ipv4_refused", "[10.0.0.1]", nullptr, nullptr, false},
        {"short_ipv4_refused", "127.1", nullptr, nullptr, false},
        {"host_name_refused", "example.org", nullptr, nullptr, false},
        {"empty_refused", "", nullptr, nullptr, false},
        {"empty_brackets_refused", "[]", nullptr, nullptr, false},
        {"half_bracket_refused", "[::1", nullptr, nullptr, false},
        {"scope_refused", "fe80::1%lo", nullptr, nullptr, false},
        {"nul_refused", std::string_view("::1\0x", 5), nullptr, nullptr, false},
        {"triple_colon_refused", ":::", nullptr, nullptr, false},
        {"too_many_groups_refused", "1:2:3:4:5:6:7:8:9", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto address = PeerAddress::FromText(c.input);
        if (c.plain == nullptr) {
            EXPECT_FALSE(address.has_value());
            // Refused rows hold null expectations, which must not reach the string comparisons
            // below.
            continue;
        }
        // ASSERT rather than EXPECT: the lines below dereference the optional, which is undefined
        // when it is empty. A failure here also skips the rows that remain.
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->Text(false), c.plain);
        EXPECT_EQ(address->Text(true), c.bracketed);
        EXPECT_EQ(address->IsIPv6(), c.ipv6);
    }
}

TEST(PeerAddress, WithPortBracketsOnlyIPv6) {
    EXPECT_EQ(PeerAddress::FromText("127.0.0.1")->TextWithPort(3560), "127.0.0.1:3560");
    // Without brackets the result would be "::1:3560", itself a valid IPv6 address, and the port
    // would be lost in it.
    EXPECT_EQ(PeerAddress::FromText("::1")->TextWithPort(3560), "[::1]:3560");
}

TEST(PeerAddress, FromSocketAddressOfBothFamiliesAndMapped) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(0x7F000001);
    auto a = PeerAddress::FromSocketAddress(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Text(true), "[127.0.0.1]");
    EXPECT_EQ(a->IPv4NetworkOrder(), htonl(0x7F000001));

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6.sin6_addr);
    auto mapped = PeerAddress::FromSocketAddress(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(*mapped, *a);  // a dual-stack socket's IPv4 client is that IPv4 address
    EXPECT_TRUE(mapped->IsIPv4());

    // Only the address changes; the family set above stays, so this takes the same IPv6 branch
    // without the mapped prefix.
    inet_pton(AF_INET6, "2001:db8::7", &v6.sin6_addr);
    auto plain6 = PeerAddress::FromSocketAddress(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
    ASSERT_TRUE(plain6);
    EXPECT_EQ(plain6->Text(false), "2001:db8::7");
    EXPECT_EQ(plain6->IPv4NetworkOrder(), 0u);

    // The family still says IPv6 but the length is that of the smaller sockaddr_in, so the refusal
    // comes from the length check alone.
    EXPECT_FALSE(PeerAddress::FromSocketAddress(reinterpret_cast<sockaddr*>(&v6), sizeof v4));  // short
    // A plain sockaddr is as long as a sockaddr_in, so here it is the family that causes the
    // refusal.
    sockaddr unix{};
    unix.sa_family = AF_UNIX;
    EXPECT_FALSE(PeerAddress::FromSocketAddress(&unix, sizeof unix));
    EXPECT_FALSE(PeerAddress::FromSocketAddress(nullptr, 0));
}

TEST(PeerAddress, SocketAddressRoundTrip) {
    for (const char* text : {"10.0.0.5", "2001:db8::1", "::1"}) {
        SCOPED_TRACE(text);
        PeerAddress a = *PeerAddress::FromText(text);
        // Left uninitialised on purpose of the test's path: ToSocketAddress clears the whole
        // storage before it fills in a family.
        sockaddr_storage storage;
        socklen_t length = a.ToSocketAddress(8080, storage);
        auto back = PeerAddress::FromSocketAddress(reinterpret_cast<sockaddr*>(&storage), length);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, a);
        // PeerAddress keeps no port, so the port is read from the raw storage, at the field its
        // family uses.
        uint16_t port = storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                                      : reinterpret_cast<sockaddr_in*>(&storage)->sin_port;
        EXPECT_EQ(ntohs(port), 8080);
    }
}

// Only the width of the address's own family counts; the other one in the row is ignored. With 60
// bits the fourth IPv6 group, 0002, loses its last 4 bits and becomes 0, so the text shortens to
// "2001:db8:1::". A width of 128 keeps everything and 0 leaves "::".
TEST(PeerAddress, NetworkKeepsTheLeadingBits) {
    struct Case {
        const char* address;
        unsigned v4Bits, v6Bits;
        const char* network;
    } cases[] = {
        {"192.0.2.77", 24, 64, "192.0.2.0"},
        {"192.0.2.77", 32, 64, "192.0.2.77"},
        {"192.0.2.77", 20, 64, "192.0.0.0"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", 24, 64, "2001:db8:1:2::"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", 24, 60, "2001:db8:1::"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", 24, 128, "2001:db8:1:2:aaaa:bbbb:cccc:dddd"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", 24, 0, "::"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + std::to_string(c.v4Bits) + "/" + std::to_string(c.v6Bits));
        EXPECT_EQ(PeerAddress::FromText(c.address)->Network(c.v4Bits, c.v6Bits).Text(false), c.network);
    }
}

TEST(PeerAddress, EqualityAndHashTellFamiliesApart) {
    // The same leading bytes in the two families are different addresses.
    PeerAddress v4 = *PeerAddress::FromText("32.1.13.184");
    // 2001:0db8 is the bytes 32, 1, 13, 184, and the rest is zero in both values, so all 16 bytes
    // agree and only the family differs.
    PeerAddress v6 = *PeerAddress::FromText("2001:db8::");
    EXPECT_EQ(v4.Bytes()[0], v6.Bytes()[0]);
    EXPECT_NE(v4, v6);
    // The third element repeats v6 from a fresh parse: it must hash and compare equal to the
    // second, which leaves two entries.
    std::unordered_set<PeerAddress, PeerAddressHash> set{v4, v6, *PeerAddress::FromText("2001:db8::")};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(PeerAddress(), v4);
}

}  // namespace
}  // namespace bx
