#include "common/net/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace bx {

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) {
        int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

bool UniqueFd::Close() {
    if (fd_ < 0) return true;
    // The descriptor is gone after close whatever it returns (even EINTR on Linux).
    return ::close(std::exchange(fd_, -1)) == 0;
}

}  // namespace bx
