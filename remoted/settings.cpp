#include "remoted/settings.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "common/config/vellum.h"
#include "common/tasks/named_event.h"
#include "common/text/little_endian.h"

namespace bx::remoted {
namespace {

constexpr std::string_view PortKey = "Port";
constexpr std::string_view BindKey = "Bind";
constexpr std::string_view DirectoriesKey = "Directories";
constexpr std::string_view AllowedRootsKey = "AllowedRoots";
constexpr std::string_view MaxConnectionsKey = "MaxConnections";
constexpr std::string_view PasswordHashKey = "PasswordHash";
// Room for any path the system accepts.
constexpr size_t DirectoryCapacity = 4096;
// The settings file holds the password hash: owner and group (the service's) only.
constexpr mode_t HashFileMode = 0640;

uint32_t LittleEndian(std::string_view b) { return ReadLittleEndian32(b); }

// A cardinal item: absent leaves value; false when stored with another size.
bool ReadCardinal(const VellumHandle& h, std::string_view key, uint32_t& value, std::string& error) {
    auto bytes = Vellum_INIGetBytes(h, SettingsApp, key);
    if (!bytes) return true;
    if (bytes->size() != 4) {
        error = std::string(key) + " must be a cardinal (bramblexctl ... --cardinal N)";
        return false;
    }
    value = LittleEndian(*bytes);
    return true;
}

// A string item: the text up to its first NUL.
std::optional<std::string> ReadText(const VellumHandle& h, std::string_view key) {
    auto bytes = Vellum_INIGetBytes(h, SettingsApp, key);
    if (!bytes) return std::nullopt;
    return bytes->substr(0, bytes->find('\0'));
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ChooseSettingsFile(std::optional<bool> useTNI) {
    bool tni = false;
    if (useTNI) {
        tni = *useTNI;
    } else if (!Vellum_ChooseDefaultINI(SettingsProgramName, tni)) {
        tni = false;
    }
    return std::string(SettingsProgramName) + (tni ? ".tni" : ".ini");
}

AllowedDirectory ParseDirectoryEntry(std::string_view entry) {
    size_t eq = entry.rfind('=');
    if (eq == std::string_view::npos || !ValidInstanceName(entry.substr(eq + 1))) return {std::string(entry), {}};
    AllowedDirectory split{std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))};
    // A directory whose own name holds "=" is that directory, not another one with an instance.
    if (!IsDirectory(split.path) && IsDirectory(std::string(entry))) return {std::string(entry), {}};
    return split;
}

bool LoadSettings(const std::string& fileName, Settings& settings, std::string& error) {
    settings = Settings{};
    VellumHandle h = Vellum_OpenINIFile(fileName);
    if (Vellum_FileMissing(h)) return true;
    if (!Vellum_INIValid(h)) {
        error = fileName + ": not valid: " + Vellum_INIError(h);
        return false;
    }
    uint32_t port = settings.port;
    if (!ReadCardinal(h, PortKey, port, error) || !ReadCardinal(h, MaxConnectionsKey, settings.maxConnections, error))
        return false;
    if (port == 0 || port > 65535) {
        error = "Port must be 1..65535, not " + std::to_string(port);
        return false;
    }
    settings.port = static_cast<uint16_t>(port);
    if (settings.maxConnections == 0) {
        error = "MaxConnections must be at least 1";
        return false;
    }
    if (auto bind = ReadText(h, BindKey)) settings.bind = *bind;
    if (!BindAddress(settings.bind)) {
        error = BindError(settings.bind);
        return false;
    }
    if (auto hash = ReadText(h, PasswordHashKey)) settings.passwordHash = *hash;
    if (auto list = Vellum_INIGetBytes(h, SettingsApp, DirectoriesKey)) {
        for (const auto& entry : DecodeStringList(*list, DirectoryCapacity + 1))
            settings.directories.push_back(ParseDirectoryEntry(entry));
    }
    if (auto list = Vellum_INIGetBytes(h, SettingsApp, AllowedRootsKey)) {
        for (const auto& entry : DecodeStringList(*list, DirectoryCapacity + 1))
            if (!entry.empty()) settings.allowedRoots.push_back(entry);
    }
    return true;
}

std::optional<PeerAddress> BindAddress(std::string_view bind) { return PeerAddress::FromText(bind); }

std::string BindError(std::string_view bind) {
    return "Bind must be a dotted IPv4 address (127.0.0.1) or an IPv6 address (::1 or [::1]), not '" +
           std::string(bind) + "'";
}

bool StorePasswordHash(const std::string& fileName, const std::string& hash, std::string& error) {
    // Only the hash is stored, but it must never be readable by everyone, not
    // even for a moment, whoever made the file: an existing file is closed to
    // others before the hash goes in, a new one is made without their bits.
    struct stat file {};
    bool exists = stat(fileName.c_str(), &file) == 0;
    if (exists && (file.st_mode & ~HashFileMode & 0777) != 0 &&
        chmod(fileName.c_str(), file.st_mode & HashFileMode) != 0) {
        error = fileName + ": cannot close it to other users (" + strerror(errno) + ")";
        return false;
    }
    const mode_t previousMask = umask(0);
    umask(previousMask | (0777 & ~HashFileMode));  // one thread: --set-password runs alone
    VellumHandle h = Vellum_OpenINIFile(fileName);
    bool created = false;
    if (Vellum_FileMissing(h)) {
        h = Vellum_CreateINIFile(fileName);
        created = true;
    }
    bool stored = false;
    if (!Vellum_INIValid(h))
        error = fileName + ": not valid: " + Vellum_INIError(h);
    else if (!Vellum_INIPutString(h, SettingsApp, PasswordHashKey, hash) || !Vellum_CloseINIFile(h))
        error = fileName + ": the password could not be stored";
    else
        stored = true;
    umask(previousMask);
    // The service reads it through its group.
    if (stored && created) chmod(fileName.c_str(), HashFileMode);
    return stored;
}

}  // namespace bx::remoted
