#pragma once
// Client side of the remote configuration protocol: one TCP connection on
// the user-interface thread, one-letter commands with CR LF, "+"/"-"
// replies. Connect and receive are bounded by RemoteTimeoutMs.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace bx::setup {

inline constexpr size_t RemoteReplyCapacity = 512;
inline constexpr int RemoteReadAttempts = 21;
inline constexpr int RemoteTimeoutMs = 15000;
inline constexpr uint32_t DefaultRemotePort = 3560;
inline constexpr std::string_view DefaultRemoteDirectory = "/srv/bramblex";
inline constexpr std::string_view UpdatedEventWireName = "\\SEM32\\BRAMBLEX\\UPDATED";

struct RemoteSettings {
    std::string host = "127.0.0.1";  // at most 511 bytes
    uint32_t port = DefaultRemotePort;
    std::string password;                           // at most 31 bytes; never written to a file in clear
    std::string directory{DefaultRemoteDirectory};  // at most 511 bytes
};

// Loads the remote settings from the Setup settings file (creating the file
// when it is not valid) and returns RemoteSelected.
bool LoadRemoteSettings(std::string_view productName, std::string_view programName, bool languageLoaded);
RemoteSettings& CurrentRemoteSettings();
// Writes Host, Port, Password (to the keychain) and Directory (one trailing
// "/" or "\" removed) to the Setup settings file; false when nothing could
// be stored. passwordNote receives a notice for the user ("" when none).
bool SaveRemoteSettings(const RemoteSettings& settings, std::string* passwordNote = nullptr);

using StatusSink = std::function<void(const std::string& text)>;
// Connects, reads the greeting, logs in and selects the directory,
// reporting every step through status. True when ready for commands.
bool RemoteConnect(const StatusSink& status);
bool RemoteCommand(char letter, std::string_view argument);
bool RemoteSendLine(char letter);
// One reply line (CR ends it, LF skipped), cut to capacity-1 bytes.
bool RemoteReadLine(std::string& out, size_t capacity = RemoteReplyCapacity);
bool RemoteConnected();
void RemoteDisconnect();

// A line read gives up after this many bytes beyond its buffer: a peer that
// sends an endless line fails fast instead of only at the time-out.
inline constexpr size_t RemoteDroppedBytesLimit = 1024 * 1024;
// The connect and receive time-out (RemoteTimeoutMs unless a test shortens it).
void SetRemoteTimeout(int milliseconds);
// Receives made so far (each of the attempts of a line read counts).
uint64_t RemoteReceiveCount();

}  // namespace bx::setup
