// One OCSP request over plain HTTP/1.0 (what responders speak), with a
// deadline on every step and a bound on the answer, on the module's thread.
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/console/printable.h"
#include "common/net/unique_fd.h"
#include "common/net/wait_ready.h"
#include "server/tls/ocsp_staple.h"

namespace bx {
namespace {

// An OCSP response is a few KiB; more is not one.
constexpr size_t OCSPResponseLimit = 64 * 1024;
// Waits are cut into slices of this so that a stop is seen soon.
constexpr int64_t StopCheckMs = 100;

// Ready, or false on the deadline, a stop or an error (why says which).
bool WaitSliced(int fd, Readiness want, int64_t deadline, const std::atomic<bool>& stop, std::string& why) {
    // The stop is looked at before the deadline, and both again after each slice. With 250 ms left
    // the waits last at most 100, 100 and 50 ms, then the deadline check ends the loop.
    for (;;) {
        if (stop.load()) {
            why = "stopped";
            return false;
        }
        const int64_t now = MonotonicMs();
        if (now >= deadline) {
            why = "no answer in time";
            return false;
        }
        const WaitResult result = WaitUntilReady(fd, want, std::min(deadline, now + StopCheckMs));
        // A hang-up counts as ready: the send, recv or getsockopt that follows meets the end or
        // the error itself and can say more about it.
        if (result == WaitResult::Ready || result == WaitResult::HungUp) return true;
        if (result == WaitResult::Error) {
            why = "cannot wait for the responder";
            return false;
        }
    }
}

// Tries the host's addresses in the order found until one connects, all under the one deadline.
// After a stop or a missed deadline, an entry left over fails at its first wait, so the loop still
// ends soon.
UniqueFd Connect(const OCSPAddress& address, int64_t deadline, const std::atomic<bool>& stop, std::string& why) {
    addrinfo hints{};
    // Without a socket type the same address would come back once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int looked = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
    if (looked != 0) {
        why = "cannot find " + address.host + ": " + ::gai_strerror(looked);
        return UniqueFd();
    }
    UniqueFd connected;
    // Set ahead for the failures below that give no text of their own, such as a connection
    // refused at once. It stays set on success, so it means something only when the result is not
    // valid.
    why = "cannot connect to " + address.host;
    for (addrinfo* entry = found; entry != nullptr && !connected.Valid(); entry = entry->ai_next) {
        // Non-blocking, so that connect returns at once and the waiting is left to WaitSliced,
        // which knows the deadline.
        UniqueFd fd(::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol));
        if (!fd.Valid()) continue;
        if (::connect(fd.Get(), entry->ai_addr, entry->ai_addrlen) != 0) {
            if (errno != EINPROGRESS || !WaitSliced(fd.Get(), Readiness::Writable, deadline, stop, why)) continue;
            // Writable only says that the attempt has ended; SO_ERROR tells how, with 0 for
            // connected.
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                why = "cannot connect to " + address.host + ": " + std::strerror(error);
                continue;
            }
        }
        connected = std::move(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}

}  // namespace

bool PostOCSPRequest(const OCSPAddress& address, const std::string& request, int64_t deadline,
                     const std::atomic<bool>& stop, std::string& response, std::string& why) {
    UniqueFd fd = Connect(address, deadline, stop, why);
    if (!fd.Valid()) return false;
    // The reading below takes the end of the connection as the end of the answer, hence the
    // Connection: close.
    std::string out = "POST " + address.path + " HTTP/1.0\r\nHost: " + address.host +
                      "\r\nContent-Type: application/ocsp-request\r\nContent-Length: " +
                      std::to_string(request.size()) + "\r\nConnection: close\r\n\r\n" + request;
    for (size_t sent = 0; sent < out.size();) {
        // MSG_NOSIGNAL turns a closed connection into an error here instead of a SIGPIPE for the
        // whole process.
        const ssize_t n = ::send(fd.Get(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            why = std::string("cannot send the request: ") + std::strerror(errno);
            return false;
        } else if (!WaitSliced(fd.Get(), Readiness::Writable, deadline, stop, why)) {
            return false;
        }
    }
    std::string in;
    char block[4096];
    for (;;) {
        const ssize_t n = ::recv(fd.Get(), block, sizeof block, MSG_DONTWAIT);
        if (n == 0) break;
        if (n > 0) {
            in.append(block, static_cast<size_t>(n));
            // Checked after each block, head included, so the buffer passes the limit by at most
            // one block of 4096 bytes.
            if (in.size() > OCSPResponseLimit) {
                why = "the answer is larger than " + std::to_string(OCSPResponseLimit) + " bytes";
                return false;
            }
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            why = std::string("cannot read the answer: ") + std::strerror(errno);
            return false;
        } else if (!WaitSliced(fd.Get(), Readiness::Readable, deadline, stop, why)) {
            return false;
        }
    }
    const size_t headEnd = in.find("\r\n\r\n");
    const size_t lineEnd = in.find("\r\n");
    if (headEnd == std::string::npos || in.compare(0, 5, "HTTP/") != 0) {
        why = "the answer is not HTTP";
        return false;
    }
    const std::string statusLine = in.substr(0, lineEnd);
    const size_t space = statusLine.find(' ');
    // In "HTTP/1.1 200 OK" the space is at 8 and the three characters from 9 are compared.
    if (space == std::string::npos || statusLine.compare(space + 1, 3, "200") != 0) {
        why = "the responder answered \"" + PrintableText(statusLine, 80) + "\"";
        return false;
    }
    response = in.substr(headEnd + 4);
    return true;
}

}  // namespace bx
