#include "common/net/channel.h"

#include "common/net/wait_ready.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace bx {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

// Whether a send that found the socket full may try again.
bool WritableAgain(int socket) {
    WaitResult result = WaitUntilReady(socket, Readiness::Writable, NoDeadline);
    return result == WaitResult::Ready || result == WaitResult::HungUp;  // the send reports a hang-up
}

// Sends with MSG_NOSIGNAL until every byte went out; -1 on failure.
long SendAll(int socket, const char* data, size_t count, int flags) {
    size_t sent = 0;
    while (sent < count) {
        ssize_t n = ::send(socket, data + sent, count - sent, flags | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WritableAgain(socket)) continue;
            return -1;
        }
        sent += static_cast<size_t>(n);
    }
    return static_cast<long>(sent);
}

}  // namespace

void Channel::StartReadDeadline(uint32_t baseMs, uint32_t bytesPerSecond, uint32_t maxMs, bool fromNow) {
    deadline_ = ReadDeadline{};
    deadline_.active = true;
    deadline_.baseMs = baseMs;
    deadline_.bytesPerSecond = bytesPerSecond > 0 ? bytesPerSecond : 1;
    deadline_.maxMs = maxMs;
    if (fromNow || Buffered() > 0) {
        deadline_.started = true;
        deadline_.startMs = MonotonicMs();
        deadline_.received = Buffered();
    }
}

// Waits until the socket can be read within the deadline; false when it passed.
bool Channel::WaitForDeadline() {
    if (!deadline_.active || !deadline_.started) return true;
    uint64_t allowed = deadline_.baseMs + deadline_.received / deadline_.bytesPerSecond * 1000;
    if (allowed > deadline_.maxMs) allowed = deadline_.maxMs;
    // Bytes that are already waiting are taken even past the limit: the
    // client sent them in time, only the server was busy elsewhere.
    // A failed wait or a hang-up is left for the recv to report.
    if (WaitUntilReady(socket_, Readiness::Readable, deadline_.startMs + static_cast<int64_t>(allowed)) !=
        WaitResult::TimedOut)
        return true;
    timedOut_ = true;
    return false;
}

Channel::Channel(int socket, bool secure) : socket_(socket), secure_(secure) {
    if (!secure_ && socket_ >= 0) {
        // Responses go out as a few writes; none of them should wait for an ACK.
        int on = 1;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

Channel::~Channel() {
    if (!secure_ && socket_ >= 0) ::close(socket_);
}

bool Channel::Fill(size_t limit) {
    pos_ = count_ = 0;
    // A request that arrives whole costs no extra system call: the wait is
    // made only for the reads after its first bytes.
    if (!WaitForDeadline()) return false;
    for (;;) {
        ssize_t n = ::recv(socket_, buffer_, std::min(limit, sizeof buffer_), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        count_ = static_cast<size_t>(n);
        if (deadline_.active) {
            if (!deadline_.started) {
                deadline_.started = true;
                deadline_.startMs = MonotonicMs();
            }
            deadline_.received += count_;
        }
        return true;
    }
}

bool Channel::ReadLine(std::string& line, size_t capacity, bool* cut) {
    line.clear();
    if (cut) *cut = false;
    bareCR_ = false;
    if (secure_) return false;
    const size_t keep = capacity > 0 ? capacity - 1 : 0;
    bool crPending = false;
    auto add = [&](char c) {
        if (line.size() < keep) {
            line.push_back(c);
        } else if (cut) {
            *cut = true;
        }
    };
    for (;;) {
        if (pos_ == count_ && !Fill(sizeof buffer_)) return false;
        char c = buffer_[pos_++];
        if (c == LF) return true;
        if (c == CR) {
            if (crPending) {
                add(CR);  // CR CR: one CR kept, still pending
                bareCR_ = true;
            }
            crPending = true;
            continue;
        }
        if (crPending) bareCR_ = true;
        crPending = false;  // a lone CR before another byte is dropped
        add(c);
    }
}

size_t Channel::Receive(void* buffer, size_t wanted) {
    if (secure_) return 0;
    char* out = static_cast<char*>(buffer);
    size_t got = 0;
    while (wanted > 0) {
        if (pos_ == count_) {
            if (!Fill(wanted)) break;
        }
        size_t k = std::min(count_ - pos_, wanted);
        std::memcpy(out + got, buffer_ + pos_, k);
        pos_ += k;
        got += k;
        wanted -= k;
    }
    return got;
}

size_t Channel::ReceiveSome(void* buffer, size_t wanted) {
    if (secure_ || wanted == 0) return 0;
    if (pos_ == count_ && !Fill(wanted)) return 0;
    size_t k = std::min(count_ - pos_, wanted);
    std::memcpy(buffer, buffer_ + pos_, k);
    pos_ += k;
    return k;
}

long Channel::Send(const void* data, size_t count) {
    if (secure_) return -1;
    if (count == 0) return 0;
    long n = SendAll(socket_, static_cast<const char*>(data), count, 0);
    if (n > 0) sent_ += static_cast<uint64_t>(n);
    return n;
}

long Channel::SendMore(const void* data, size_t count) {
    if (secure_) return -1;
    if (count == 0) return 0;
    long n = SendAll(socket_, static_cast<const char*>(data), count, MSG_MORE);
    if (n > 0) sent_ += static_cast<uint64_t>(n);
    return n;
}

void Channel::SendEOL() { Send("\r\n", 2); }

long Channel::SendV(const iovec* pieces, int count) {
    if (secure_) return -1;
    thread_local std::vector<iovec> rest;  // reused: no allocation per response
    rest.clear();
    for (int i = 0; i < count; ++i) {
        if (pieces[i].iov_len == 0) continue;
        rest.push_back(pieces[i]);
    }
    size_t first = 0, sent = 0;
    while (first < rest.size()) {
        msghdr message{};
        message.msg_iov = rest.data() + first;
        message.msg_iovlen = std::min<size_t>(rest.size() - first, IOV_MAX);
        ssize_t n = ::sendmsg(socket_, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WritableAgain(socket_)) continue;
            return -1;
        }
        sent += static_cast<size_t>(n);
        sent_ += static_cast<uint64_t>(n);
        size_t left = static_cast<size_t>(n);
        while (first < rest.size() && left >= rest[first].iov_len) {
            left -= rest[first].iov_len;
            ++first;
        }
        if (left > 0) {
            rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + left;
            rest[first].iov_len -= left;
        }
    }
    return static_cast<long>(sent);
}

long Channel::SendFile(int fileDescriptor, uint64_t& offset, size_t count) {
    if (secure_) return -1;
    size_t sent = 0;
    while (sent < count) {
        off_t position = static_cast<off_t>(offset);
        ssize_t n = ::sendfile(socket_, fileDescriptor, &position, count - sent);
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WritableAgain(socket_)) continue;
            return sent > 0 ? static_cast<long>(sent) : -1;
        }
        if (n == 0) break;  // end of file
        offset += static_cast<uint64_t>(n);
        sent += static_cast<size_t>(n);
        sent_ += static_cast<uint64_t>(n);
    }
    return static_cast<long>(sent);
}

void Channel::DrainBeforeClose(uint32_t limitMs, size_t limitBytes) {
    if (secure_ || socket_ < 0) return;
    ::shutdown(socket_, SHUT_WR);
    const int64_t end = MonotonicMs() + limitMs;
    size_t drained = 0;
    char block[4096];
    while (drained < limitBytes) {
        if (MonotonicMs() >= end) return;
        if (WaitUntilReady(socket_, Readiness::Readable, end) != WaitResult::Ready) return;
        ssize_t n = ::recv(socket_, block, sizeof block, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        drained += static_cast<size_t>(n);
    }
}

void CancelSocket(int socket) {
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace bx
