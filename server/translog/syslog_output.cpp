// Syslog output: every line as one RFC 3164 datagram over UDP to port 514.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

#include "common/net/channel.h"
#include "common/time/datetime.h"
#include "server/translog/translog_internal.h"

namespace bx {
namespace {

constexpr uint16_t SyslogPort = 514;
constexpr size_t DatagramCapacity = 1023;  // a 1024-byte buffer with its NUL
constexpr size_t HostNameCapacity = 256;
constexpr unsigned SeverityInformational = 6;

struct SyslogState {
    std::mutex lock;  // a leaf guarding everything below; taken after the counts lock
    int socket = -1;
    uint32_t destination = htonl(INADDR_LOOPBACK);  // network order
    std::string hostName = "localhost";
    bool active = false;
};

SyslogState& Syslog() {
    static SyslogState* state = new SyslogState;  // never destroyed: threads may outlive main
    return *state;
}

struct Endpoint {
    int socket = -1;
    std::string hostName;
};

// Makes the socket and finds the local host name without any lock held: the
// reverse lookup may wait on a slow name server, and every session's log
// line waits on the syslog lock.
Endpoint PrepareEndpoint(uint32_t destination) {
    Endpoint endpoint;
    endpoint.socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (endpoint.socket < 0) return endpoint;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(SyslogPort);
    target.sin_addr.s_addr = destination;
    (void)connect(endpoint.socket, reinterpret_cast<sockaddr*>(&target), sizeof target);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(endpoint.socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return endpoint;
    std::string name;
    (void)AddressToHostName(PeerAddress::FromIPv4(local.sin_addr.s_addr), name);  // bracketed address when no name
    if (!name.empty() && name[0] != '[') name = name.substr(0, name.find('.'));
    endpoint.hostName = std::string(CutText(name, HostNameCapacity));
    return endpoint;
}

// Caller holds the syslog lock; the old socket is closed.
void InstallEndpoint(SyslogState& s, Endpoint endpoint) {
    if (s.socket >= 0) close(s.socket);
    s.socket = endpoint.socket;
    if (!endpoint.hostName.empty()) s.hostName = std::move(endpoint.hostName);
}

void OpenSocket() {
    SyslogState& s = Syslog();
    uint32_t destination;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        destination = s.destination;
    }
    Endpoint endpoint = PrepareEndpoint(destination);
    std::lock_guard<std::mutex> guard(s.lock);
    InstallEndpoint(s, std::move(endpoint));
}

void CloseSocket() {
    SyslogState& s = Syslog();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.socket >= 0) close(s.socket);
    s.socket = -1;
}

}  // namespace

void SwitchSyslogOn(bool first) {
    if (first) OpenSocket();
    std::lock_guard<std::mutex> guard(Syslog().lock);
    Syslog().active = true;
}

void SwitchSyslogOff(bool last) {
    if (!last) return;
    {
        std::lock_guard<std::mutex> guard(Syslog().lock);
        Syslog().active = false;
    }
    CloseSocket();
}

void SetSyslogHost(std::string_view host) {
    std::string text(host);
    std::optional<uint32_t> address;
    if (IsDottedAddress(text)) {
        in_addr parsed{};
        if (inet_aton(text.c_str(), &parsed) != 0) address = parsed.s_addr;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(text.c_str(), nullptr, &hints, &found) == 0 && found) {
            address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        }
        if (found) freeaddrinfo(found);
    }
    // Looked up outside the locks: a slow name server must not hold up log lines.
    std::lock_guard<std::mutex> counts(CountsLock());  // no output switches on or off meanwhile
    SyslogState& s = Syslog();
    bool reopen;
    uint32_t destination;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (address) s.destination = *address;  // a name that cannot be found keeps the old one
        destination = s.destination;
        reopen = s.active;
    }
    if (!reopen) return;
    // The new socket is made aside and swapped in: sends go on meanwhile.
    Endpoint endpoint = PrepareEndpoint(destination);
    std::lock_guard<std::mutex> guard(s.lock);
    InstallEndpoint(s, std::move(endpoint));
}

std::string SyslogDatagram(std::string_view line) {
    SyslogState& s = Syslog();
    std::string datagram = "<" + std::to_string(SyslogFacility() * 8 + SeverityInformational) + ">";
    AppendSyslogTimestamp(datagram);
    datagram += ' ';
    {
        std::lock_guard<std::mutex> guard(s.lock);
        datagram += s.hostName;
    }
    datagram += ' ';
    datagram += ProgramName();
    datagram += ": ";
    datagram += line;
    datagram.resize(CutText(datagram, DatagramCapacity).size());
    return datagram;
}

void SyslogLine(std::string_view line) {
    SyslogState& s = Syslog();
    std::string datagram = SyslogDatagram(line);
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.socket >= 0) (void)send(s.socket, datagram.data(), datagram.size(), MSG_NOSIGNAL);
}

}  // namespace bx
