// The client side of the remote configuration protocol: one blocking TCP
// connection on the user-interface thread, every wait bounded.
#include "setup/store/remote_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>

#include "setup/shell/language.h"
#include "setup/store/remote_wire.h"

namespace bx::setup {
namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    int fd = -1;
    std::array<char, RemoteReplyCapacity> buffer{};
    size_t pos = 0, count = 0;
    int timeoutMs = RemoteTimeoutMs;
    uint64_t receives = 0;
};

Connection& Link() {
    static Connection link;
    return link;
}

void CloseSocket() {
    Connection& c = Link();
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    c.pos = c.count = 0;
}

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, RemainingMs(deadline));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

bool SendAll(std::string_view data) {
    Connection& c = Link();
    auto deadline = Clock::now() + std::chrono::milliseconds(c.timeoutMs);
    while (!data.empty()) {
        if (!WaitFor(c.fd, POLLOUT, deadline)) return false;
        ssize_t n = send(c.fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Refills the receive buffer: up to RemoteReadAttempts receives, each
// waiting no longer than the line's deadline.
bool Refill(Clock::time_point deadline) {
    Connection& c = Link();
    c.pos = c.count = 0;
    for (int attempt = 0; attempt < RemoteReadAttempts; ++attempt) {
        if (!WaitFor(c.fd, POLLIN, deadline)) return false;  // silence until the time-out
        ++c.receives;
        ssize_t n = recv(c.fd, c.buffer.data(), c.buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
            c.count = static_cast<size_t>(n);
            return true;
        }
    }
    return false;
}

// A status text: the key in the current language, else English.
void Report(const StatusSink& status, std::string_view key, std::string_view english) {
    if (status) status(TextOrEnglish(key, english));
}

bool IsDottedHost(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!(c >= '0' && c <= '9') && c != '.') return false;
    return true;
}

bool ConnectBounded(int fd, const sockaddr_in& address) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (rc != 0) {
        if (errno != EINPROGRESS) return false;
        auto deadline = Clock::now() + std::chrono::milliseconds(Link().timeoutMs);
        if (!WaitFor(fd, POLLOUT, deadline)) return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    }
    return true;
}

}  // namespace

void SetRemoteTimeout(int milliseconds) { Link().timeoutMs = milliseconds > 0 ? milliseconds : RemoteTimeoutMs; }

uint64_t RemoteReceiveCount() { return Link().receives; }

bool RemoteConnected() { return Link().fd >= 0; }

void RemoteDisconnect() { CloseSocket(); }

namespace {

// One command line in one send. A failed send drops the connection: what
// the service received of it is unknown, so later replies would not match.
bool SendCommand(char letter, std::string_view argument) {
    if (Link().fd < 0) return false;
    auto line = CommandLine(letter, argument);
    if (!line) return false;
    if (!SendAll(*line)) {
        CloseSocket();
        return false;
    }
    return true;
}

}  // namespace

bool RemoteSendLine(char letter) { return SendCommand(letter, {}); }

bool RemoteReadLine(std::string& out, size_t capacity) {
    out.clear();
    Connection& c = Link();
    if (c.fd < 0) return false;
    const size_t room = capacity > 0 ? capacity - 1 : 0;
    size_t dropped = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(c.timeoutMs);
    while (true) {
        if (c.pos == c.count && !Refill(deadline)) break;
        char ch = c.buffer[c.pos++];
        if (ch == '\r') return true;
        if (ch == '\n') continue;
        if (out.size() < room) {
            out += ch;
        } else if (++dropped > RemoteDroppedBytesLimit) {
            break;
        }
    }
    // Closed, silent or endless: a late reply must never be taken for the
    // answer to a later command, so the connection goes.
    out.clear();
    CloseSocket();
    return false;
}

bool RemoteCommand(char letter, std::string_view argument) {
    if (!SendCommand(letter, argument)) return false;
    std::string reply;
    return RemoteReadLine(reply) && !reply.empty() && reply.front() == '+';
}

bool RemoteConnect(const StatusSink& status) {
    CloseSocket();
    const RemoteSettings& settings = CurrentRemoteSettings();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Report(status, "Remote.nosocket", "Can't create socket");
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    std::string_view host = settings.host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        std::string_view inner = host.substr(1, host.size() - 2);
        if (IsDottedHost(inner)) host = inner;
    }
    if (IsDottedHost(host)) {
        // Converted directly, never looked up.
        if (inet_aton(std::string(host).c_str(), &address.sin_addr) == 0) {
            Report(status, "Remote.unknownhost", "Unknown host");
            close(fd);
            return false;
        }
    } else {
        Report(status, "Remote.lookingup", "Looking up name");
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (host.empty() || getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0 || !found) {
            Report(status, "Remote.unknownhost", "Unknown host");
            close(fd);
            return false;
        }
        address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    Report(status, "Remote.trying", "Attempting to connect");
    address.sin_port = htons(static_cast<uint16_t>(settings.port));
    if (settings.port > 65535 || !ConnectBounded(fd, address)) {
        Report(status, "Remote.failed", "Failed to connect");
        close(fd);
        return false;
    }
    Connection& c = Link();
    c.fd = fd;
    c.pos = c.count = 0;
    std::string greeting;
    if (!RemoteReadLine(greeting) || greeting.empty() || greeting.front() != '+') {
        Report(status, "Remote.serverrejected", "Server rejected us");
        CloseSocket();
        return false;
    }
    bool ok = RemoteCommand('P', settings.password);
    if (!ok) {
        Report(status, "Remote.badpassword", "Password rejected");
    } else if (!(ok = RemoteCommand('C', settings.directory))) {
        Report(status, "Remote.invaliddir", "Invalid remote directory");
    }
    if (!ok) {
        RemoteCommand('Q', {});
        CloseSocket();
        return false;
    }
    Report(status, "Remote.connected", "Connected");
    return true;
}

}  // namespace bx::setup
