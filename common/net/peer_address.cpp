/*
 * Keeps each peer address as a family and 16 bytes in network order, built from a socket address
 * or a text literal and turned back into text, a socket address, a network or a hash. IPv6 input
 * goes through FromIPv6, which turns mapped addresses into IPv4, so a client compares equal
 * whichever socket it came by. An IPv4 address fills the first 4 bytes and must leave the other 12
 * zero, because equality and the hash read all 16.
 */
#include "common/net/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

namespace bx {
namespace {

constexpr uint8_t MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
// The longest literal inet_pton takes for IPv6, brackets around it.
constexpr size_t LiteralCapacity = INET6_ADDRSTRLEN + 2;

}  // namespace

PeerAddress PeerAddress::FromIPv4(uint32_t networkOrder) {
    PeerAddress a;
    a.family_ = Family::IPv4;
    memcpy(a.bytes_.data(), &networkOrder, 4);
    return a;
}

PeerAddress PeerAddress::FromIPv6(const uint8_t (&bytes)[16]) {
    PeerAddress a;
    if (memcmp(bytes, MappedPrefix, sizeof MappedPrefix) == 0) {
        a.family_ = Family::IPv4;
        memcpy(a.bytes_.data(), bytes + 12, 4);
    } else {
        a.family_ = Family::IPv6;
        memcpy(a.bytes_.data(), bytes, 16);
    }
    return a;
}

std::optional<PeerAddress> PeerAddress::FromSocketAddress(const sockaddr* address, socklen_t length) {
    // The length has to cover the family field before that field may be read.
    if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) return std::nullopt;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        // Copied into a local, since the caller's buffer need not be aligned for, or declared as,
        // a sockaddr_in.
        sockaddr_in v4;
        memcpy(&v4, address, sizeof v4);
        return FromIPv4(v4.sin_addr.s_addr);
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 v6;
        memcpy(&v6, address, sizeof v6);
        uint8_t bytes[16];
        memcpy(bytes, &v6.sin6_addr, 16);
        return FromIPv6(bytes);
    }
    return std::nullopt;
}

std::optional<PeerAddress> PeerAddress::FromText(std::string_view text) {
    bool bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
    if (bracketed) text = text.substr(1, text.size() - 2);
    // inet_pton stops at a NUL, so without this check "::1" followed by a NUL and more bytes would
    // pass as "::1".
    if (text.empty() || text.size() >= LiteralCapacity || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string literal(text);
    in_addr v4{};
    if (!bracketed && inet_pton(AF_INET, literal.c_str(), &v4) == 1) return FromIPv4(v4.s_addr);
    in6_addr v6{};
    if (inet_pton(AF_INET6, literal.c_str(), &v6) == 1) {
        uint8_t bytes[16];
        memcpy(bytes, &v6, 16);
        return FromIPv6(bytes);
    }
    return std::nullopt;
}

uint32_t PeerAddress::IPv4NetworkOrder() const {
    if (family_ != Family::IPv4) return 0;
    uint32_t value;
    memcpy(&value, bytes_.data(), 4);
    return value;
}

std::string PeerAddress::Text(bool brackets) const {
    // Starts empty so that family None gives "", or "[]" with brackets.
    char text[INET6_ADDRSTRLEN] = "";
    if (family_ == Family::IPv4)
        inet_ntop(AF_INET, bytes_.data(), text, sizeof text);
    else if (family_ == Family::IPv6)
        inet_ntop(AF_INET6, bytes_.data(), text, sizeof text);
    if (!brackets) return text;
    return "[" + std::string(text) + "]";
}

std::string PeerAddress::TextWithPort(uint16_t port) const {
    return Text(family_ == Family::IPv6) + ":" + std::to_string(port);
}

PeerAddress PeerAddress::Network(unsigned ipv4Bits, unsigned ipv6Bits) const {
    PeerAddress network = *this;
    const unsigned size = family_ == Family::IPv4 ? 4 : family_ == Family::IPv6 ? 16 : 0;
    unsigned keep = family_ == Family::IPv4 ? ipv4Bits : ipv6Bits;
    for (unsigned i = 0; i < size; ++i) {
        if (keep >= 8) {
            keep -= 8;
            continue;
        }
        network.bytes_[i] &= static_cast<uint8_t>(0xFF00u >> keep);
        keep = 0;
    }
    return network;
}

socklen_t PeerAddress::ToSocketAddress(uint16_t port, sockaddr_storage& out) const {
    memset(&out, 0, sizeof out);
    if (family_ == Family::IPv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        memcpy(&v6->sin6_addr, bytes_.data(), 16);
        return sizeof *v6;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    memcpy(&v4->sin_addr, bytes_.data(), 4);
    return sizeof *v4;
}

size_t PeerAddressHash::operator()(const PeerAddress& address) const {
    // FNV-1a over the family and the bytes.
    uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    };
    mix(static_cast<uint8_t>(address.GetFamily()));
    for (uint8_t byte : address.Bytes()) mix(byte);
    return static_cast<size_t>(hash);
}

}  // namespace bx
