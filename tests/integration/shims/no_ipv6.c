/* A kernel without IPv6, for tests, preloaded into the server: every
   socket(AF_INET6, ...) fails with EAFNOSUPPORT. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>

typedef int (*socket_fn)(int, int, int);

int socket(int domain, int type, int protocol) {
    if (domain == AF_INET6) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    socket_fn real = (socket_fn)dlsym(RTLD_NEXT, "socket");
    return real(domain, type, protocol);
}
