/*
 * Opens paths through three layers: OpenOnce repeats interrupted calls, OpenWithRetry adds a
 * second try after lifting the descriptor limit, and OpenNonBlockingThenBlock opens with
 * O_NONBLOCK and then restores blocking mode. A failure comes back as a negative value with errno
 * left from the call that failed.
 */
#include "common/files/open_file.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace bx {

namespace {

// Lifting the soft limit up to the hard one needs no privilege. When they are equal already,
// nothing changes.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int OpenOnce(const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

int OpenWithRetry(const char* name, int flags, mode_t mode) {
    int fd = OpenOnce(name, flags, mode);
    // EMFILE is the per-process limit; ENFILE, the system-wide one, would not be helped by raising
    // it.
    if (fd < 0 && errno == EMFILE) {
        RaiseDescriptorLimit();
        fd = OpenOnce(name, flags, mode);
    }
    return fd;
}

int OpenNonBlockingThenBlock(const char* name, int flags, mode_t mode, struct stat* status) {
    int fd = OpenWithRetry(name, flags | O_NONBLOCK, mode);
    if (fd < 0) return fd;
    struct stat own;
    if (status == nullptr) status = &own;
    if (fstat(fd, status) != 0) {
        // close may overwrite errno, so the cause is kept across it.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    // O_NONBLOCK changes nothing for regular files and directories; only
    // other kinds need it cleared (two system calls saved per response).
    if (S_ISREG(status->st_mode) || S_ISDIR(status->st_mode)) return fd;
    int current = fcntl(fd, F_GETFL);
    if (current < 0 || fcntl(fd, F_SETFL, current & ~O_NONBLOCK) < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace bx
