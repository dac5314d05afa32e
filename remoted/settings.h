#pragma once
// The service's own settings: application "Remoted" of Remoted.tni or
// Remoted.ini in the working directory, read through the configuration
// library and edited with bramblexctl like the server's file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/peer_address.h"

namespace bx::remoted {

inline constexpr std::string_view SettingsProgramName = "Remoted";
inline constexpr std::string_view SettingsApp = "Remoted";
inline constexpr uint32_t DefaultPort = 3560;
inline constexpr std::string_view DefaultBind = "127.0.0.1";
inline constexpr uint32_t DefaultMaxConnections = 32;

// One entry of "Directories": "<directory>" or "<directory>=<instance>".
struct AllowedDirectory {
    std::string path;      // as written
    std::string instance;  // "" when none was given
};

struct Settings {
    uint16_t port = DefaultPort;
    std::string bind{DefaultBind};
    std::vector<AllowedDirectory> directories;
    // Besides those directories, where HTML roots and CGI directories written through the service may lie.
    std::vector<std::string> allowedRoots;
    uint32_t maxConnections = DefaultMaxConnections;
    std::string passwordHash;  // "" when no password was set
};

// "Remoted.tni" or "Remoted.ini": an explicit choice, else the library's
// default choice from the files present, else the INI form.
std::string ChooseSettingsFile(std::optional<bool> useTNI);

// Reads the settings; a missing file gives the defaults. False with a
// message when the file is damaged or an item is not of its type.
bool LoadSettings(const std::string& fileName, Settings& settings, std::string& error);

// Splits a "Directories" entry at its last "=" when what follows is an
// instance name, unless the whole entry is an existing directory and the
// part before that "=" is not.
AllowedDirectory ParseDirectoryEntry(std::string_view entry);

// The address a Bind text names: an IPv4 address ("127.0.0.1") or an IPv6
// one with or without brackets ("::1", "[::1]"; "::" is every address of
// both families). nullopt when it is neither.
std::optional<PeerAddress> BindAddress(std::string_view bind);
// Why bind is refused, naming both forms.
std::string BindError(std::string_view bind);

// Stores the password hash, creating the file when missing (mode 0640). False with a message.
bool StorePasswordHash(const std::string& fileName, const std::string& hash, std::string& error);

}  // namespace bx::remoted
