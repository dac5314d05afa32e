// A byte stream over a connected socket: blocking reads and writes that
// wait for readiness themselves, so a non-blocking socket works too.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/net/byte_stream.h"
#include "common/net/wait_ready.h"

namespace bx {
namespace {

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Whether a send that found the socket full may try again.
bool WritableAgain(int socket) {
    WaitResult result = WaitUntilReady(socket, Readiness::Writable, NoDeadline);
    return result == WaitResult::Ready || result == WaitResult::HungUp;  // the send reports a hang-up
}

class SocketStream : public ByteStream {
public:
    explicit SocketStream(int socket) : socket_(socket) {
        // Responses go out as a few writes; none of them should wait for an ACK.
        int on = 1;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~SocketStream() override {
        if (socket_ >= 0) ::close(socket_);
    }
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    long Read(void* buffer, size_t count) override {
        for (;;) {
            ssize_t n = ::recv(socket_, buffer, count, 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (WouldBlock() && WaitReadable(-1) > 0) continue;
            return -1;
        }
    }

    int WaitReadable(int limitMs) override {
        const int64_t deadline = limitMs < 0 ? NoDeadline : MonotonicMs() + limitMs;
        switch (WaitUntilReady(socket_, Readiness::Readable, deadline)) {
            case WaitResult::Ready:
            case WaitResult::HungUp:  // the read reports the end
                return 1;
            case WaitResult::TimedOut:
                return 0;
            case WaitResult::Error:
                break;
        }
        return -1;
    }

    long Write(const iovec* pieces, int count, bool more) override {
        msghdr message{};
        message.msg_iov = const_cast<iovec*>(pieces);
        message.msg_iovlen = static_cast<size_t>(std::min(count, IOV_MAX));
        for (;;) {
            ssize_t n = ::sendmsg(socket_, &message, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (WouldBlock() && WritableAgain(socket_)) continue;
            return -1;
        }
    }

    long WriteFile(int fileDescriptor, uint64_t& offset, size_t count) override {
        for (;;) {
            off_t position = static_cast<off_t>(offset);
            ssize_t n = ::sendfile(socket_, fileDescriptor, &position, count);
            if (n >= 0) {
                offset += static_cast<uint64_t>(n);
                return n;
            }
            if (errno == EINTR) continue;
            if (WouldBlock() && WritableAgain(socket_)) continue;
            return -1;
        }
    }

    void EndOutput() override { ::shutdown(socket_, SHUT_WR); }
    int Descriptor() const override { return socket_; }

private:
    int socket_;
};

}  // namespace

std::unique_ptr<ByteStream> MakeSocketStream(int socket) { return std::make_unique<SocketStream>(socket); }

}  // namespace bx
