#pragma once
// One client connection: the greeting, then command lines in and reply
// lines out until the client quits, a rule closes it, or it stays idle.
#include <chrono>
#include <functional>

#include "remoted/conversation.h"

namespace bx::remoted {

// An idle connection (no complete line) is closed after this.
inline constexpr std::chrono::milliseconds IdleLimit{5 * 60 * 1000};
// From the greeting to a right password; a password that arrived in time
// is checked even when the check has to wait for the login budget.
inline constexpr std::chrono::milliseconds LoginLimit{10 * 1000};

enum class SessionEnd { Closed, Idle, NoLoginInTime };

// Talks on socket until the conversation ends; does not close the socket.
// onLogin runs once, when the conversation has logged in.
SessionEnd RunSession(int socket, Conversation& conversation, std::chrono::milliseconds idleLimit = IdleLimit,
                      std::chrono::milliseconds loginLimit = LoginLimit, const std::function<void()>& onLogin = {});

// Sends one reply line (CR LF added); false when the client stopped
// taking bytes for idleLimit or the connection failed.
bool SendLine(int socket, std::string_view line, std::chrono::milliseconds idleLimit);

}  // namespace bx::remoted
