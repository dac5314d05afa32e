#pragma once
// The listening service: accepts connections on the configured address,
// one session thread each, at most MaxConnections at once. The settings
// are read again for each new connection (and on SIGHUP), so a new
// password or directory list applies without a restart; a session keeps
// the snapshot it started with.
#include <memory>
#include <string>

#include "remoted/settings.h"

namespace bx::remoted {

// Sessions still running at a stop get this long before the process ends.
inline constexpr int StopGraceMs = 2000;

// Binds and runs until SIGINT or SIGTERM; returns the exit status.
int RunService(const std::string& settingsFile, const Settings& settings);

}  // namespace bx::remoted
