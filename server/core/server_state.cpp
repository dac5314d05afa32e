#include "server/core/server.h"

namespace bx {

ServerState& Server() {
    static ServerState* state = new ServerState;  // lives until _exit
    return *state;
}

// Placeholder until the listener lands.
int ServerMain(int, char**) { return 0; }

}  // namespace bx
