#pragma once
// Client side of the remote configuration protocol: one TCP connection,
// one-letter commands with CR LF, "+"/"-" replies. Every wait is bounded
// (RemoteTimeoutMs, and a deadline for a whole piece of work), and can be
// cancelled at once from another thread, so that the window that started
// the work keeps painting and its Cancel button works. The connection is
// used by one thread at a time.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
// "host:port" of the current settings, as messages name the service.
std::string RemoteServiceName();

// Why the last remote operation failed.
enum class RemoteFault {
    None,
    NoSocket,
    UnknownHost,
    Refused,        // nobody listens there
    CannotConnect,  // another error of the connection attempt (detail says which)
    NoAnswer,       // nothing within the time-out
    Closed,         // the service closed the connection
    Rejected,       // a greeting that is not "+"
    BadPassword,
    BadDirectory,
    Cancelled,  // RemoteCancel
    Deadline,   // the deadline of the whole piece of work passed
};
struct RemoteError {
    RemoteFault fault = RemoteFault::None;
    std::string detail;  // the system's reason, for CannotConnect
};
const RemoteError& RemoteLastError();
// The error as a sentence naming the service ("No answer from 10.0.0.5:3560
// within 15 s"), in the words the store's text source gives.
std::string RemoteErrorText(const RemoteError& error);

using StatusSink = std::function<void(const std::string& text)>;
// Connects, reads the greeting, logs in and selects the directory,
// reporting every step through status (called on the connecting thread).
// True when ready for commands.
bool RemoteConnect(const StatusSink& status);
bool RemoteCommand(char letter, std::string_view argument);
bool RemoteSendLine(char letter);
// One reply line (CR ends it, LF skipped), cut to capacity-1 bytes.
bool RemoteReadLine(std::string& out, size_t capacity = RemoteReplyCapacity);
bool RemoteConnected();
void RemoteDisconnect();

// From any thread: the wait under way ends at once, the connection is
// dropped (a late reply could be taken for the answer to a later command)
// and every operation fails with Cancelled until RemoteClearCancel.
void RemoteCancel();
void RemoteClearCancel();
bool RemoteCancelled();
// Every wait ends within this many milliseconds from now too (0: no such
// limit), so that a piece of work made of many commands has one limit
// however slowly the service answers each of them.
void RemoteSetDeadline(int milliseconds);

// A line read gives up after this many bytes beyond its buffer: a peer that
// sends an endless line fails fast instead of only at the time-out.
inline constexpr size_t RemoteDroppedBytesLimit = 1024 * 1024;
// The connect and receive time-out (RemoteTimeoutMs unless a test shortens it).
void SetRemoteTimeout(int milliseconds);
int RemoteTimeout();
// Receives made so far (each of the attempts of a line read counts).
uint64_t RemoteReceiveCount();
// For tests: replaces the name lookup with one that gives address literals
// in the order to try (an empty function restores the system's).
void SetRemoteLookup(std::function<std::vector<std::string>(const std::string& host)> lookup);

}  // namespace bx::setup
