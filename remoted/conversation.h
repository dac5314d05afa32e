#pragma once
// One client's conversation: the state of the protocol (logged in, the
// selected directory, file, application and key) and the reply to each
// command line. No sockets here; the session feeds it lines.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "remoted/command_reader.h"
#include "remoted/directories.h"
#include "remoted/login_limiter.h"
#include "remoted/served_paths.h"
#include "remoted/settings.h"

namespace bx::remoted {

// Bad lines in a row after which the connection is closed.
inline constexpr int MaxBadLinesInARow = 3;
// How long a wrong password waits before its "-".
inline constexpr std::chrono::milliseconds WrongPasswordDelay{1000};

struct Reply {
    std::string line;  // without CR LF
    bool close = false;
};

class Conversation {
public:
    Conversation(std::shared_ptr<const Settings> settings, LoginLimiter& limiter, const PeerAddress& address,
                 std::string peer, std::chrono::milliseconds wrongPasswordDelay = WrongPasswordDelay);

    Reply Handle(const CommandLine& command);
    bool LoggedIn() const { return loggedIn_; }

private:
    Reply Bad();
    Reply Login(const std::string& password);
    Reply ChangeDirectory(const std::string& path);
    Reply SelectFile(const std::string& name);
    Reply FileExists(const std::string& name) const;
    Reply Size();
    Reply Value();
    Reply Write(const std::string& hex);
    Reply Delete();
    Reply PostEvent(const std::string& name);
    std::string ItemText() const;
    Confinement ServedConfinement() const;

    std::shared_ptr<const Settings> settings_;
    LoginLimiter& limiter_;
    PeerAddress address_;
    std::string peer_;
    std::chrono::milliseconds wrongPasswordDelay_;
    int badLines_ = 0;
    bool loggedIn_ = false;
    std::optional<SelectedDirectory> directory_;
    std::string file_;  // full path once selected
    std::string app_, key_;
};

}  // namespace bx::remoted
