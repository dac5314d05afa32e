/*
 * Runs one client's dialogue on a socket: it greets, gathers received bytes into command lines,
 * passes each to the conversation and sends back the reply. Sending and receiving never block by
 * themselves; waiting happens in WaitUntilReady against fixed points in time, so a silent client
 * can't hold the thread for good.
 */
#include "remoted/session.h"

#include <errno.h>
#include <sys/socket.h>

#include "common/net/wait_ready.h"

namespace bx::remoted {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes taken from the socket at once; the reader holds at most a line more.
constexpr size_t ReceiveSize = 4096;

// The deadline in whole milliseconds of the monotonic clock, rounded up so
// that the wait never ends before it.
int64_t DeadlineMs(Clock::time_point deadline) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline.time_since_epoch()).count();
}

}  // namespace

bool SendLine(int socket, std::string_view line, std::chrono::milliseconds idleLimit) {
    std::string data(line);
    data += "\r\n";
    std::string_view rest = data;
    // Set once for the whole line: a client that takes a few bytes now and then doesn't extend it.
    auto deadline = Clock::now() + idleLimit;
    while (!rest.empty()) {
        ssize_t n = send(socket, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            rest.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A hang-up is reported by the next send.
            WaitResult ready = WaitUntilReady(socket, Readiness::Writable, DeadlineMs(deadline));
            if (ready == WaitResult::Ready || ready == WaitResult::HungUp) continue;
        }
        return false;
    }
    return true;
}

SessionEnd RunSession(int socket, Conversation& conversation, std::chrono::milliseconds idleLimit,
                      std::chrono::milliseconds loginLimit, const std::function<void()>& onLogin) {
    if (!SendLine(socket, "+", idleLimit)) return SessionEnd::Closed;
    const auto loginDeadline = Clock::now() + loginLimit;
    bool loggedIn = false;
    CommandReader reader;
    char buffer[ReceiveSize];
    auto deadline = Clock::now() + idleLimit;
    for (;;) {
        // Answers every complete line already received before waiting again, so several commands
        // sent in one packet each get their reply in order.
        while (auto command = reader.Next()) {
            Reply reply = conversation.Handle(*command);
            if (!loggedIn && conversation.LoggedIn()) {
                loggedIn = true;
                if (onLogin) onLogin();
            }
            // The reply goes out first, even when it is the one that closes the connection.
            if (!SendLine(socket, reply.line, idleLimit) || reply.close) return SessionEnd::Closed;
            // Renewed only after an answered line, so bytes that never complete one don't count as
            // activity.
            deadline = Clock::now() + idleLimit;
        }
        // With the default limits, a wrong password 4 s after the greeting moves the idle deadline
        // to 304 s, but the login deadline stays at 10 s and ends the wait. After a login only the
        // idle deadline counts.
        bool loginFirst = !loggedIn && loginDeadline < deadline;
        WaitResult ready =
            WaitUntilReady(socket, Readiness::Readable, DeadlineMs(loginFirst ? loginDeadline : deadline));
        if (ready == WaitResult::TimedOut) return loginFirst ? SessionEnd::NoLoginInTime : SessionEnd::Idle;
        if (ready == WaitResult::Error) return SessionEnd::Closed;
        ssize_t n = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return SessionEnd::Closed;
        reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
}

}  // namespace bx::remoted
