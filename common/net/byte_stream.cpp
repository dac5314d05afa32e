// The calls that never wait, for a stream straight over a socket (or over
// memory, where nothing ever waits).
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/net/byte_stream.h"

namespace bx {

long ByteStream::ReadNow(void* buffer, size_t count) {
    const int socket = Descriptor();
    if (socket < 0) return Read(buffer, count);
    for (;;) {
        ssize_t n = ::recv(socket, buffer, count, MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? NothingNow : -1;
    }
}

long ByteStream::WriteNow(const iovec* pieces, int count, bool more) {
    const int socket = Descriptor();
    if (socket < 0) return Write(pieces, count, more);
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = static_cast<size_t>(std::min(count, IOV_MAX));
    for (;;) {
        ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

}  // namespace bx
