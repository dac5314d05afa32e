#pragma once
// One server per instance and per working directory: exclusive locks taken
// before anything touches the instance's events or the directory's logs. A
// lock dies with its process, so it also tells a killed server's stale
// names from a live server's. Only files that no other user can open are
// locked: anyone who can open a file can lock it and hold it for ever.
#include <sys/types.h>

#include <string>

namespace bx {

// The user the server will run as (after --user), who owns the lock files.
struct LockOwner {
    uid_t uid = 0;
    gid_t gid = 0;
};

// False when another server holds one of the locks, or a lock file belongs
// to another user; message is then the line to show ("Another Bramblex
// server (pid N) is running for this ...", "... belongs to user ...").
// A lock that cannot be taken for another reason is not fatal: warning
// gets a line and the server runs on without it.
bool TakeInstanceLocks(const LockOwner& owner, std::string& message, std::string& warning);
// The server's last act: the instance's lock file goes with the events.
void ReleaseInstanceLocks();

}  // namespace bx
