#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/net/channel.h"

namespace bx {

namespace {
constexpr size_t HostNameCapacity = 256;
constexpr size_t LookupBufferSize = 1025;  // NI_MAXHOST
}  // namespace

std::string AddressToText(const PeerAddress& address, bool brackets) { return address.Text(brackets); }

bool AddressToHostName(const PeerAddress& address, std::string& name) {
    sockaddr_storage socketAddress;
    const socklen_t length = address.ToSocketAddress(0, socketAddress);
    char host[LookupBufferSize];
    // getnameinfo is thread-safe; NI_NAMEREQD: no numeric fallback from the resolver.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), length, host, sizeof host, nullptr, 0,
                      NI_NAMEREQD) == 0 &&
        host[0] != '\0') {
        name.assign(host);
        if (name.size() > HostNameCapacity) name.resize(HostNameCapacity);
        return true;
    }
    name = AddressToText(address, true);
    return false;
}

// Neither the count nor the size of the numbers is checked: "7" and "999.1" pass. "1..2" fails at
// its second dot and "1." at the end, because each dot and the end need a digit before them.
bool IsDottedAddress(std::string& text) {
    std::string_view body = text;
    bool bracketed = false;
    if (!body.empty() && body.front() == '[') {
        // The size test rejects a lone "[", whose front and back are the same character.
        if (body.size() < 2 || body.back() != ']') return false;
        body = body.substr(1, body.size() - 2);
        bracketed = true;
    }
    if (body.empty()) return false;
    bool digitBefore = false;
    for (char c : body) {
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if (c == '.' && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    if (!digitBefore) return false;
    // body points into text, so the copy is made before text is overwritten.
    if (bracketed) text = std::string(body);
    return true;
}

}  // namespace bx
