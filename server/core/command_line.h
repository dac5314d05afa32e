#pragma once
// The server's command line: the configuration letters I and T, and the
// options an administrator or a service manager passes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx {

// Longest wait for requests in progress after a shutdown request; kept
// below the service manager's stop time-out (the unit sets both).
inline constexpr uint32_t DefaultDrainSeconds = 30;
inline constexpr uint32_t MaxDrainSeconds = 3600;

struct ServerOptions {
    std::string configLetters;  // the "-t"/"-i" words, for the configuration file's choice
    std::string user;           // --user: switch to this user after binding
    uint32_t drainSeconds = DefaultDrainSeconds;
    bool help = false;
    bool version = false;
};

// nullopt on a usage error, with error set to one line saying why.
std::optional<ServerOptions> ParseServerCommandLine(int argc, const char* const* argv, std::string& error);
std::string_view ServerUsageText();

}  // namespace bx
