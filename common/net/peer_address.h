#pragma once
// A peer's IP address, IPv4 or IPv6, as a small value. An IPv4 client of a
// dual-stack socket arrives as ::ffff:a.b.c.d; it is kept as the plain IPv4
// address, so that it is counted, named and logged as on an IPv4 socket.
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx {

class PeerAddress {
public:
    enum class Family : uint8_t { None, IPv4, IPv6 };

    PeerAddress() = default;
    // 4 bytes in network order.
    static PeerAddress FromIPv4(uint32_t networkOrder);
    static PeerAddress FromIPv6(const uint8_t (&bytes)[16]);
    // From what accept or getpeername filled; nullopt for another family
    // or a short length.
    static std::optional<PeerAddress> FromSocketAddress(const sockaddr* address, socklen_t length);
    // A dotted IPv4 address ("10.0.0.1", four decimal parts) or an IPv6
    // literal with or without brackets ("::1", "[::1]"); nullopt otherwise.
    static std::optional<PeerAddress> FromText(std::string_view text);

    Family GetFamily() const { return family_; }
    bool IsIPv4() const { return family_ == Family::IPv4; }
    bool IsIPv6() const { return family_ == Family::IPv6; }
    // IPv4: the first 4 bytes; IPv6: all 16.
    const std::array<uint8_t, 16>& Bytes() const { return bytes_; }
    // The IPv4 address in network order; 0 for IPv6.
    uint32_t IPv4NetworkOrder() const;

    // "192.168.1.20" / "2001:db8::1" (RFC 5952); with brackets
    // "[192.168.1.20]" / "[2001:db8::1]".
    std::string Text(bool brackets) const;
    // "192.168.1.20:80" / "[2001:db8::1]:80".
    std::string TextWithPort(uint16_t port) const;
    // The address with all but the first ipv4Bits or ipv6Bits cleared: the
    // network it belongs to.
    PeerAddress Network(unsigned ipv4Bits, unsigned ipv6Bits) const;
    // A socket address for bind or connect; the length used.
    socklen_t ToSocketAddress(uint16_t port, sockaddr_storage& out) const;

    friend bool operator==(const PeerAddress&, const PeerAddress&) = default;

private:
    Family family_ = Family::None;
    std::array<uint8_t, 16> bytes_{};
};

struct PeerAddressHash {
    size_t operator()(const PeerAddress& address) const;
};

// How many leading bits name one client for the per-address limits: a
// whole IPv4 address; for IPv6 the /64 that one site or host is given.
inline constexpr unsigned ClientIPv4Bits = 32;
inline constexpr unsigned ClientIPv6Bits = 64;

}  // namespace bx
