#pragma once
// A running server's directory tells which instance (BRAMBLEX_INSTANCE) the
// server there runs under: the server writes it into the lock file it holds
// in its working directory, so that a program editing that directory's
// configuration (Setup) tells that server, not one of its own instance.
#include <optional>
#include <string>
#include <string_view>

namespace bx {

// The server's lock file, in its working directory.
inline constexpr std::string_view DirectoryLockFileName = "Bramblex.lock";

// "instance=<name>\n" ("instance=\n" for none): what the server writes into
// the lock file it holds.
std::string DirectoryInstanceRecord(std::string_view instance);
// Writes the record of this process's instance into the lock file held
// open at fd. False when it could not.
bool WriteDirectoryInstance(int fd);

// The instance recorded in directory's lock file while a server holds it;
// nullopt when none holds it (no server runs there), or it cannot be read.
std::optional<std::string> RunningInstanceIn(const std::string& directory);

// The process holding a whole-file lock (flock) on the file behind fd,
// from /proc/locks; nullopt when none does.
std::optional<long> FlockHolder(int fd);

}  // namespace bx
