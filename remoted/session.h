#pragma once
// One client connection: the greeting, then command lines in and reply
// lines out until the client quits, a rule closes it, or it stays idle.
#include <chrono>

#include "remoted/conversation.h"

namespace bx::remoted {

// An idle connection (no complete line) is closed after this.
inline constexpr std::chrono::milliseconds IdleLimit{5 * 60 * 1000};

// Talks on socket until the conversation ends; does not close the socket.
void RunSession(int socket, Conversation& conversation, std::chrono::milliseconds idleLimit = IdleLimit);

// Sends one reply line (CR LF added); false when the client stopped
// taking bytes for idleLimit or the connection failed.
bool SendLine(int socket, std::string_view line, std::chrono::milliseconds idleLimit);

}  // namespace bx::remoted
