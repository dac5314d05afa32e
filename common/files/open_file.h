#pragma once
// open(2) for this module: close-on-exec always, and one retry after raising
// the descriptor limit when the process has run out of descriptors.
#include <fcntl.h>

namespace bx {

int OpenWithRetry(const char* name, int flags, mode_t mode = 0);
// Opens without blocking (a FIFO never hangs the caller), then blocks again.
int OpenNonBlockingThenBlock(const char* name, int flags, mode_t mode = 0);

}  // namespace bx
