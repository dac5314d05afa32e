// A byte stream over a connected socket: reads and writes that block for
// their caller but never inside the kernel, so every wait for the client is
// one this stream makes itself, between the client-wait hooks. (sendfile
// has no flag for that: on a blocking socket it waits unseen.)
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/net/byte_stream.h"
#include "common/net/client_wait.h"
#include "common/net/wait_ready.h"

namespace bx {
namespace {

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Whether a send that found the socket full may try again.
bool WritableAgain(int socket) {
    ClientWait wait;
    WaitResult result = WaitUntilReady(socket, Readiness::Writable, NoDeadline);
    return result == WaitResult::Ready || result == WaitResult::HungUp;  // the send reports a hang-up
}

// Whether a read that found nothing may try again.
bool ReadableAgain(int socket) {
    ClientWait wait;
    WaitResult result = WaitUntilReady(socket, Readiness::Readable, NoDeadline);
    return result == WaitResult::Ready || result == WaitResult::HungUp;  // the read reports the end
}

class SocketStream : public ByteStream {
public:
    // The server's connections come with TCP_NODELAY from their listener.
    explicit SocketStream(int socket) : socket_(socket) {}
    ~SocketStream() override {
        if (socket_ >= 0) ::close(socket_);
    }
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    long Read(void* buffer, size_t count) override {
        for (;;) {
            ssize_t n = ::recv(socket_, buffer, count, MSG_DONTWAIT);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (WouldBlock() && ReadableAgain(socket_)) continue;
            return -1;
        }
    }

    int WaitReadable(int limitMs) override {
        return WaitClientReadable(socket_, limitMs != 0, limitMs < 0 ? NoDeadline : MonotonicMs() + limitMs);
    }

    long Write(const iovec* pieces, int count, bool more) override {
        msghdr message{};
        message.msg_iov = const_cast<iovec*>(pieces);
        message.msg_iovlen = static_cast<size_t>(std::min(count, IOV_MAX));
        for (;;) {
            ssize_t n = ::sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (WouldBlock() && WritableAgain(socket_)) continue;
            return -1;
        }
    }

    long WriteFile(int fileDescriptor, uint64_t& offset, size_t count) override {
        for (;;) {
            const long n = WriteFileNow(fileDescriptor, offset, count);
            if (n != NothingNow) return n;
            if (!WritableAgain(socket_)) return -1;
        }
    }

    bool SendsFilesNow() const override { return true; }

    // The socket never blocks (its listener made it so): sendfile takes what fits now.
    long WriteFileNow(int fileDescriptor, uint64_t& offset, size_t count) override {
        for (;;) {
            off_t position = static_cast<off_t>(offset);
            ssize_t n = ::sendfile(socket_, fileDescriptor, &position, count);
            if (n >= 0) {
                offset += static_cast<uint64_t>(n);
                return n;
            }
            if (errno == EINTR) continue;
            return WouldBlock() ? NothingNow : -1;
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
