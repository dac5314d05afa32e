#pragma once
// The outcome of the server's last reload, kept in a small file beside the
// instance's events so that the program that asked for the reload can tell
// whether the new settings were taken or refused, and why.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx {

inline constexpr std::string_view ReloadStatusName = "\\SEM32\\BRAMBLEX\\RELOADED";

struct ReloadStatus {
    uint64_t readAtMs = 0;  // monotonic clock (system-wide) just before the file was read
    bool accepted = false;
    std::string reason;  // why the file was refused
};

// Written whole (temporary file and rename); false when it could not be.
bool WriteReloadStatus(const ReloadStatus& status);
// Only a regular file of the server's user is believed: anyone may make a
// file of that name while no server runs. reason is as the server wrote it
// (show it escaped).
std::optional<ReloadStatus> ReadReloadStatus(uid_t serverUser);
void RemoveReloadStatus();

}  // namespace bx
