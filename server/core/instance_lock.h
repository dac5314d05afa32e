#pragma once
// One server per instance and per working directory: exclusive locks taken
// before anything touches the instance's events or the directory's logs. A
// lock dies with its process, so it also tells a killed server's stale
// names from a live server's.
#include <string>

namespace bx {

// False when another server holds one of the locks; message is then the
// line to show ("Another Bramblex server (pid N) is running for this ...").
// A lock that cannot be taken for another reason is not fatal: warning
// gets a line and the server runs on without it.
bool TakeInstanceLocks(std::string& message, std::string& warning);
// The server's last act: the instance's lock file goes with the events.
void ReleaseInstanceLocks();

}  // namespace bx
