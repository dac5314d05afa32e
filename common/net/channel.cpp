#include "common/net/channel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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

// Sends with MSG_NOSIGNAL until every byte went out; -1 on failure.
long SendAll(int socket, const char* data, size_t count, int flags) {
    size_t sent = 0;
    while (sent < count) {
        ssize_t n = ::send(socket, data + sent, count - sent, flags | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(socket, -1) > 0) continue;
            return -1;
        }
        sent += static_cast<size_t>(n);
    }
    return static_cast<long>(sent);
}

}  // namespace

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
    for (;;) {
        ssize_t n = ::recv(socket_, buffer_, std::min(limit, sizeof buffer_), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        count_ = static_cast<size_t>(n);
        return true;
    }
}

bool Channel::ReadLine(std::string& line, size_t capacity) {
    line.clear();
    if (secure_) return false;
    const size_t keep = capacity > 0 ? capacity - 1 : 0;
    bool crPending = false;
    auto add = [&](char c) {
        if (line.size() < keep) line.push_back(c);
    };
    for (;;) {
        if (pos_ == count_ && !Fill(sizeof buffer_)) return false;
        char c = buffer_[pos_++];
        if (c == LF) return true;
        if (c == CR) {
            if (crPending) add(CR);  // CR CR: one CR kept, still pending
            crPending = true;
            continue;
        }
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
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(socket_, -1) > 0) continue;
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
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(socket_, -1) > 0) continue;
            return sent > 0 ? static_cast<long>(sent) : -1;
        }
        if (n == 0) break;  // end of file
        offset += static_cast<uint64_t>(n);
        sent += static_cast<size_t>(n);
        sent_ += static_cast<uint64_t>(n);
    }
    return static_cast<long>(sent);
}

int WaitWritable(int socket, int limitMs) {
    pollfd one{socket, POLLOUT, 0};
    for (;;) {
        int n = ::poll(&one, 1, limitMs);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : n;
    }
}

void CancelSocket(int socket) {
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace bx
