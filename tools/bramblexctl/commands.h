#pragma once
// The commands of bramblexctl. Each returns the exit status.
#include <string>
#include <vector>

namespace bx::ctl {

inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

using Args = std::vector<std::string>;

int Shutdown(const Args& args);  // after "shutdown"
int Reload(const Args& args);    // after "reload"
int Config(const Args& args);    // after "config"

// "bramblexctl: <message>" on standard error; returns status.
int Fail(int status, const std::string& message);
int Usage(const std::string& message);

}  // namespace bx::ctl
