#include "server/core/server.h"

#include <stdint.h>
#include <unistd.h>

namespace bx {

ServerState& Server() {
    static ServerState* state = new ServerState;  // lives until _exit
    return *state;
}

void RequestShutdown() { Server().shutdownRequest.Signal(); }

void CancelListener() {
    int fd = Server().wakeFd;
    if (fd < 0) return;
    uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

}  // namespace bx
