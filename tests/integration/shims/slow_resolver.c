/* A slow name server for tests, preloaded into the server: every reverse
   lookup (getnameinfo) first waits BX_SLOW_RESOLVER_MS milliseconds. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdlib.h>
#include <time.h>

typedef int (*getnameinfo_fn)(const struct sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);

int getnameinfo(const struct sockaddr* address, socklen_t length, char* host, socklen_t hostLength, char* service,
                socklen_t serviceLength, int flags) {
    const char* delay = getenv("BX_SLOW_RESOLVER_MS");
    if (delay != NULL) {
        long ms = atol(delay);
        struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
    getnameinfo_fn real = (getnameinfo_fn)dlsym(RTLD_NEXT, "getnameinfo");
    return real(address, length, host, hostLength, service, serviceLength, flags);
}
