// The client side of the remote configuration protocol: one TCP connection,
// every wait bounded by the time-out and the work's deadline, and ended at
// once by RemoteCancel from another thread.
#include "setup/store/remote_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/net/remote_commands.h"
#include "common/net/wait_ready.h"
#include "setup/store/remote_wire.h"
#include "setup/store/store_texts.h"

namespace bx::setup {
namespace {

using Clock = std::chrono::steady_clock;

// The one connection and what outlives it: timeoutMs, receives, deadline and error survive
// CloseSocket, while fd and the buffer positions are reset with each socket.
struct Connection {
    int fd = -1;
    std::array<char, RemoteReplyCapacity> buffer{};
    // The unread bytes are buffer[pos] up to buffer[count - 1]; pos == count means empty. Bytes
    // left over after a line's CR stay here for the next line.
    size_t pos = 0, count = 0;
    int timeoutMs = RemoteTimeoutMs;
    uint64_t receives = 0;
    std::optional<Clock::time_point> deadline;
    int deadlineMs = 0;
    RemoteError error;
};

Connection& Link() {
    static Connection link;
    return link;
}

// Cancelling is the one thing another thread does: a flag and an event
// descriptor that every wait watches.
std::atomic<bool> g_cancelled{false};

// Non-blocking, so that draining an event that has already been drained returns at once instead of
// hanging. When eventfd fails the value is -1: callers test for that, and a cancel is then seen
// only through the flag.
int CancelFd() {
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

// Replaces the whole error, so the latest fault is the one reported; a caller that still has
// something to send must save the error first, as RemoteConnect does before Quit.
void Fail(RemoteFault fault, std::string detail = {}) { Link().error = {fault, std::move(detail)}; }

// May be called at any time, also without a socket. The recorded error is left alone, so callers
// can close first and report the fault afterwards.
void CloseSocket() {
    Connection& c = Link();
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    // Unread bytes go with the socket; otherwise the first line read on the next connection would
    // begin with the old one's leftovers.
    c.pos = c.count = 0;
}

// The end of one wait: the time-out from now, or the work's deadline when
// that comes first.
struct WaitLimit {
    Clock::time_point at;
    bool isDeadline = false;
};

// With a time-out of 15000 ms and a deadline 4 s away the limit is 4 s from now with isDeadline
// set, so running out is reported as Deadline and not as NoAnswer.
WaitLimit LimitFromNow() {
    const Connection& c = Link();
    WaitLimit limit{Clock::now() + std::chrono::milliseconds(c.timeoutMs), false};
    if (c.deadline && *c.deadline < limit.at) limit = {*c.deadline, true};
    return limit;
}

// Never negative: a moment already past gives 0, and so does less than a millisecond left.
int RemainingMs(Clock::time_point at) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// True when fd is ready (or hung up: the next receive or send says so);
// otherwise the fault (NoAnswer, Deadline or Cancelled) is recorded.
bool WaitFor(int fd, Readiness want, const WaitLimit& limit) {
    while (true) {
        if (g_cancelled.load()) {
            Fail(RemoteFault::Cancelled);
            return false;
        }
        // The event descriptor comes second and is left out of the span when it could not be
        // created, so entries[0] is the caller's descriptor in either case.
        WaitEntry entries[2] = {{fd, want}, {CancelFd(), Readiness::Readable}};
        WaitResult result = WaitUntilAnyReady(std::span(entries, CancelFd() >= 0 ? 2 : 1),
                                              MonotonicMs() + RemainingMs(limit.at));
        if (result == WaitResult::TimedOut) {
            Fail(limit.isDeadline ? RemoteFault::Deadline : RemoteFault::NoAnswer);
            return false;
        }
        if (result == WaitResult::Error) {
            Fail(RemoteFault::Closed, strerror(errno));
            return false;
        }
        if (entries[0].result != WaitResult::TimedOut) {
            // A cancel wins over a ready descriptor: going round again reaches the test at the
            // top, which records Cancelled.
            if (!g_cancelled.load()) return true;
            continue;  // reported above
        }
        // A wake left from a cancel that was since cleared.
        uint64_t stale = 0;
        (void)!read(CancelFd(), &stale, sizeof stale);
    }
}

bool SendAll(std::string_view data) {
    Connection& c = Link();
    // One limit covers the whole of data, so a peer that accepts a few bytes at a time cannot
    // extend it.
    WaitLimit limit = LimitFromNow();
    while (!data.empty()) {
        if (!WaitFor(c.fd, Readiness::Writable, limit)) return false;
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE,
        // which would end the program by default. MSG_DONTWAIT takes what fits now, so the waiting
        // happens only in WaitFor, where a cancel is noticed.
        ssize_t n = send(c.fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            Fail(RemoteFault::Closed, n < 0 ? strerror(errno) : "");
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Refills the receive buffer: up to RemoteReadAttempts receives, each
// waiting no longer than the line's limit.
bool Refill(const WaitLimit& limit) {
    // The buffer must be used up before this is called, since each receive writes from its start.
    Connection& c = Link();
    c.pos = c.count = 0;
    for (int attempt = 0; attempt < RemoteReadAttempts; ++attempt) {
        if (!WaitFor(c.fd, Readiness::Readable, limit)) return false;  // silence until the time-out
        ++c.receives;
        // A closed connection stays readable and gives 0 each time, so the attempts run out
        // quickly and the fault is Closed; a silent one fails in WaitFor instead. A receive error
        // uses up an attempt in the same way.
        ssize_t n = recv(c.fd, c.buffer.data(), c.buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
            c.count = static_cast<size_t>(n);
            return true;
        }
    }
    Fail(RemoteFault::Closed);
    return false;
}

bool IsDottedHost(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!(c >= '0' && c <= '9') && c != '.') return false;
    return true;
}

// One address to connect to; the port is set before the connect.
struct Target {
    sockaddr_storage address{};
    socklen_t length = 0;
};
using Targets = std::vector<Target>;

// Every address getaddrinfo gives, in its order (the system's preference
// between IPv6 and IPv4).
Targets Addresses(const addrinfo* found) {
    Targets targets;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // Other families are skipped because the port is later stored through the IPv4 or IPv6
        // structure; the length test keeps the copy inside sockaddr_storage.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Target t;
        memcpy(&t.address, a->ai_addr, a->ai_addrlen);
        t.length = a->ai_addrlen;
        targets.push_back(t);
    }
    return targets;
}

// The addresses getaddrinfo gives for host (flags: AI_NUMERICHOST for a literal).
Targets Resolve(const std::string& host, int family, int flags) {
    addrinfo hints{};
    hints.ai_family = family;
    // Without a socket type getaddrinfo may list the same address once for each type, and each
    // would then be tried.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    Targets targets;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) targets = Addresses(found);
    if (found != nullptr) freeaddrinfo(found);
    return targets;
}

// An address literal ("::1", "fe80::1%eth0"): converted, never looked up.
Targets Literal(const std::string& host, int family) { return Resolve(host, family, AI_NUMERICHOST); }

// A name lookup cannot be interrupted, so it runs on a thread of its own
// that is left to finish alone when the work is cancelled or runs out of
// time; it tells its end through a pipe.
std::mutex g_lookupLock;
std::function<std::vector<std::string>(const std::string&)> g_lookup;  // tests only

Targets SystemLookup(const std::string& host) {
    {
        // The lock is held while a replaced lookup runs, so SetRemoteLookup waits for it to
        // return. The system's lookup runs after the lock is released, so a slow one does not
        // block SetRemoteLookup.
        std::lock_guard guard(g_lookupLock);
        if (g_lookup) {
            Targets targets;
            for (const std::string& literal : g_lookup(host)) {
                Targets one = Literal(literal, AF_UNSPEC);
                targets.insert(targets.end(), one.begin(), one.end());
            }
            return targets;
        }
    }
    return Resolve(host, AF_UNSPEC, 0);
}

// Shared by the waiting thread and the lookup thread. The pipe is closed when the last of them
// lets go: if the waiter closed it on giving up, the late write could reach an unrelated
// descriptor that had been given the same number.
struct Lookup {
    std::mutex lock;
    Targets addresses;
    int pipe[2] = {-1, -1};
    ~Lookup() {
        for (int fd : pipe)
            if (fd >= 0) close(fd);
    }
};

bool LookUp(const std::string& host, Targets& addresses) {
    auto lookup = std::make_shared<Lookup>();
    if (pipe2(lookup->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Fail(RemoteFault::NoSocket, strerror(errno));
        return false;
    }
    // The thread holds its own copies of the pointer and the host, since it may still run long
    // after LookUp has returned.
    std::thread([lookup, host] {
        Targets result = SystemLookup(host);
        {
            std::lock_guard guard(lookup->lock);
            lookup->addresses = std::move(result);
        }
        // Written after the addresses are stored, so a waiter woken by this byte finds the result
        // complete.
        char done = 1;
        (void)!write(lookup->pipe[1], &done, 1);
    }).detach();
    // The lookup has a time-out of its own; the connection attempts get a fresh one afterwards. On
    // failure the thread goes on alone and its result is dropped.
    if (!WaitFor(lookup->pipe[0], Readiness::Readable, LimitFromNow())) return false;
    std::lock_guard guard(lookup->lock);
    if (lookup->addresses.empty()) {
        Fail(RemoteFault::UnknownHost);
        return false;
    }
    addresses = lookup->addresses;
    return true;
}

// Expects fd to be in the connection already: on failure it stays open here and is closed by the
// next CloseSocket. The socket remains non-blocking after success.
bool ConnectBounded(int fd, const Target& target, const WaitLimit& limit) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        Fail(RemoteFault::NoSocket, strerror(errno));
        return false;
    }
    // On a non-blocking socket connect normally returns EINPROGRESS, and the attempt goes on while
    // WaitFor watches for a cancel or the limit.
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&target.address), target.length);
    int error = rc == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        if (!WaitFor(fd, Readiness::Writable, limit)) return false;
        // Writable only means that the attempt is over, not that it succeeded; SO_ERROR holds its
        // outcome, 0 for success.
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    if (error == 0) return true;
    if (error == ECONNREFUSED)
        Fail(RemoteFault::Refused);
    else if (error == ETIMEDOUT)
        Fail(RemoteFault::NoAnswer);
    else
        Fail(RemoteFault::CannotConnect, strerror(error));
    return false;
}

void Report(const StatusSink& status, std::string_view key, std::string_view english, std::string_view a = {}) {
    if (status) status(StoreText(key, english, a));
}

}  // namespace

// Zero or a negative number restores RemoteTimeoutMs. A wait already under way keeps the limit it
// started with.
void SetRemoteTimeout(int milliseconds) { Link().timeoutMs = milliseconds > 0 ? milliseconds : RemoteTimeoutMs; }
int RemoteTimeout() { return Link().timeoutMs; }

void RemoteSetDeadline(int milliseconds) {
    Connection& c = Link();
    if (milliseconds > 0) {
        c.deadlineMs = milliseconds;  // kept for the message after the deadline is cleared
        c.deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    } else {
        c.deadline.reset();
    }
}

void RemoteCancel() {
    // The flag is set before the event is written. In the other order a waiter could wake, find no
    // cancel, drain the event as stale and go on waiting.
    g_cancelled.store(true);
    uint64_t one = 1;
    if (CancelFd() >= 0) (void)!write(CancelFd(), &one, sizeof one);
}

void RemoteClearCancel() {
    // Until this is called RemoteConnect fails at its start, so it belongs before new work that
    // follows a cancel. An event that slips in after the read is drained by WaitFor.
    g_cancelled.store(false);
    uint64_t count = 0;
    if (CancelFd() >= 0) (void)!read(CancelFd(), &count, sizeof count);
}

bool RemoteCancelled() { return g_cancelled.load(); }

uint64_t RemoteReceiveCount() { return Link().receives; }

void SetRemoteLookup(std::function<std::vector<std::string>(const std::string& host)> lookup) {
    std::lock_guard guard(g_lookupLock);
    g_lookup = std::move(lookup);
}

bool RemoteConnected() { return Link().fd >= 0; }

void RemoteDisconnect() { CloseSocket(); }

const RemoteError& RemoteLastError() { return Link().error; }

// Host, directory and times are taken from the current settings and connection, not from the
// error, so the text should be made before those are changed.
std::string RemoteErrorText(const RemoteError& error) {
    const std::string service = RemoteServiceName();
    switch (error.fault) {
        case RemoteFault::None:
            return {};
        case RemoteFault::NoSocket:
            return StoreText("Remote.nosocket", "Can't create socket");
        case RemoteFault::UnknownHost:
            return StoreText("Remote.unknownhost", "Unknown host %a", CurrentRemoteSettings().host);
        case RemoteFault::Refused:
            return StoreText("Remote.refused", "Connection refused by %a", service);
        case RemoteFault::CannotConnect:
            return StoreText("Remote.failed", "Failed to connect to %a (%b)", service, error.detail);
        case RemoteFault::NoAnswer:
            // Rounded up to whole seconds: 15000 ms gives 15, and 200 ms gives 1 rather than 0.
            return StoreText("Remote.noanswer", "No answer from %a within %b s", service,
                             std::to_string((Link().timeoutMs + 999) / 1000));
        case RemoteFault::Closed:
            return StoreText("Remote.closed", "%a closed the connection", service);
        case RemoteFault::Rejected:
            return StoreText("Remote.serverrejected", "Server rejected us (%a)", service);
        case RemoteFault::BadPassword:
            return StoreText("Remote.badpassword", "Password rejected by %a", service);
        case RemoteFault::BadDirectory:
            return StoreText("Remote.invaliddir", "Invalid remote directory %b on %a", service,
                             CurrentRemoteSettings().directory);
        case RemoteFault::Cancelled:
            return StoreText("Remote.cancelled", "Cancelled: %a", service);
        case RemoteFault::Deadline:
            return StoreText("Remote.deadline", "%a did not finish within %b s", service,
                             std::to_string((Link().deadlineMs + 999) / 1000));
    }
    return {};
}

namespace {

// One command line in one send. A failed send drops the connection: what
// the service received of it is unknown, so later replies would not match.
bool SendCommand(char letter, std::string_view argument) {
    // Without a connection the earlier fault stands, so the reason it was lost is still reported;
    // only a pending cancel replaces it.
    if (Link().fd < 0) {
        if (g_cancelled.load()) Fail(RemoteFault::Cancelled);
        return false;
    }
    auto line = CommandLine(letter, argument);
    // Nothing has been sent at this point, so the connection stays usable.
    if (!line) return false;
    if (!SendAll(*line)) {
        CloseSocket();
        return false;
    }
    return true;
}

}  // namespace

// Reads no reply: the caller must take the service's lines with RemoteReadLine before the next
// command, or they would be taken for its answer.
bool RemoteSendLine(char letter) { return SendCommand(letter, {}); }

bool RemoteReadLine(std::string& out, size_t capacity) {
    out.clear();
    Connection& c = Link();
    if (c.fd < 0) return false;
    // Capacity counts a terminator: 512 keeps up to 511 characters. Zero is handled apart because
    // 0 - 1 would wrap to a huge size.
    const size_t room = capacity > 0 ? capacity - 1 : 0;
    size_t dropped = 0;
    // One limit for the whole line, however many refills it takes, so bytes that trickle in do not
    // prolong it.
    WaitLimit limit = LimitFromNow();
    while (true) {
        if (c.pos == c.count && !Refill(limit)) break;
        char ch = c.buffer[c.pos++];
        if (ch == '\r') return true;
        // The LF of a CR LF pair is still unread when the line returns at its CR, and is skipped
        // here at the start of the next line.
        if (ch == '\n') continue;
        // Characters beyond the room are read and dropped up to the CR, so a line that is too long
        // is cut but the next one still starts in the right place.
        if (out.size() < room) {
            out += ch;
        } else if (++dropped > RemoteDroppedBytesLimit) {
            Fail(RemoteFault::Rejected, "endless line");
            break;
        }
    }
    // Closed, silent or endless: a late reply must never be taken for the
    // answer to a later command, so the connection goes.
    out.clear();
    CloseSocket();
    return false;
}

// False means either a refusal or a lost connection; RemoteConnected tells them apart afterwards.
// An empty reply line counts as a refusal.
bool RemoteCommand(char letter, std::string_view argument) {
    if (!SendCommand(letter, argument)) return false;
    std::string reply;
    return RemoteReadLine(reply) && !reply.empty() && reply.front() == '+';
}

bool RemoteConnect(const StatusSink& status) {
    CloseSocket();
    Link().error = {};
    const RemoteSettings& settings = CurrentRemoteSettings();
    const std::string service = RemoteServiceName();
    // Every failure leaves through here: the socket is closed first, then the recorded fault is
    // reported, so the fault must be set before the call.
    auto failed = [&status] {
        CloseSocket();
        if (status) status(RemoteErrorText(RemoteLastError()));
        return false;
    };
    if (g_cancelled.load()) {
        Fail(RemoteFault::Cancelled);
        return failed();
    }
    Targets targets;
    std::string_view host = settings.host;
    bool bracketed = false;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        std::string_view inner = host.substr(1, host.size() - 2);
        if (IsDottedHost(inner) || inner.find(':') != std::string_view::npos) {
            host = inner;
            bracketed = true;
        }
    }
    if (IsDottedHost(host)) {
        // Converted directly, never looked up.
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        if (inet_aton(std::string(host).c_str(), &v4.sin_addr) == 0) {
            Fail(RemoteFault::UnknownHost);
            return failed();
        }
        Target t;
        memcpy(&t.address, &v4, sizeof v4);
        t.length = sizeof v4;
        targets.push_back(t);
    } else if (bracketed || host.find(':') != std::string_view::npos) {
        // An IPv6 literal: no name holds a ":".
        targets = Literal(std::string(host), AF_INET6);
        if (targets.empty()) {
            Fail(RemoteFault::UnknownHost);
            return failed();
        }
    } else {
        Report(status, "Remote.lookingup", "Looking up %a", settings.host);
        if (host.empty()) {
            Fail(RemoteFault::UnknownHost);
            return failed();
        }
        if (!LookUp(std::string(host), targets)) return failed();
    }
    // Tested before the cast to 16 bits, which would turn 65536 into 0 and 65537 into 1.
    if (settings.port > 65535) {
        Fail(RemoteFault::CannotConnect, "no such port");
        return failed();
    }
    Connection& c = Link();
    Report(status, "Remote.trying", "Connecting to %a...", service);
    // Each address in turn, all within one time limit; the last one's fault stands.
    const WaitLimit limit = LimitFromNow();
    bool connected = false;
    for (Target& target : targets) {
        const uint16_t port = htons(static_cast<uint16_t>(settings.port));
        if (target.address.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&target.address)->sin6_port = port;
        else
            reinterpret_cast<sockaddr_in*>(&target.address)->sin_port = port;
        // Closes the socket of the previous address, which failed.
        CloseSocket();
        int fd = socket(target.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            Fail(RemoteFault::NoSocket, strerror(errno));
            // The system may lack one address family, for example IPv6, while a later address of
            // the other family still works.
            continue;
        }
        // Stored before connecting, so that CloseSocket releases it whichever way the attempt
        // ends.
        c.fd = fd;
        c.pos = c.count = 0;
        if (ConnectBounded(fd, target, limit)) {
            connected = true;
            break;
        }
        const RemoteFault fault = RemoteLastError().fault;
        // After these the shared limit is used up or the work is unwanted, so further addresses
        // are not tried. After a refusal or another connection error the next address gets its
        // turn in the time that is left.
        if (fault == RemoteFault::Cancelled || fault == RemoteFault::Deadline || fault == RemoteFault::NoAnswer) break;
    }
    if (!connected) return failed();
    std::string greeting;
    // The service speaks first; its greeting must be taken off the connection before the login, or
    // it would be read as the answer to the login.
    if (!RemoteReadLine(greeting)) return failed();
    if (greeting.empty() || greeting.front() != '+') {
        Fail(RemoteFault::Rejected);
        return failed();
    }
    Report(status, "Remote.loggingin", "Logging in to %a...", service);
    // A refusal while the connection stands is the service's answer; a lost
    // connection keeps the fault that ended it.
    if (!RemoteCommand(remote::Login, settings.password)) {
        if (RemoteConnected()) Fail(RemoteFault::BadPassword);
    } else if (!RemoteCommand(remote::ChangeDirectory, settings.directory)) {
        if (RemoteConnected()) Fail(RemoteFault::BadDirectory);
    } else {
        Report(status, "Remote.connected", "Connected to %a", service);
        return true;
    }
    // Quit can fail and record a fault of its own, so the real reason, such as BadPassword, is
    // saved and put back before it is reported.
    RemoteError error = RemoteLastError();
    if (RemoteConnected()) RemoteCommand(remote::Quit, {});
    Link().error = error;
    return failed();
}

}  // namespace bx::setup
