#pragma once
// open(2) for this module: close-on-exec always, and one retry after raising
// the descriptor limit when the process has run out of descriptors.
#include <fcntl.h>
#include <sys/stat.h>

namespace bx {

int OpenWithRetry(const char* name, int flags, mode_t mode = 0);
// Opens without blocking (a FIFO never hangs the caller), then blocks again.
// The file's status is returned in *status when asked for.
int OpenNonBlockingThenBlock(const char* name, int flags, mode_t mode = 0, struct stat* status = nullptr);

}  // namespace bx
