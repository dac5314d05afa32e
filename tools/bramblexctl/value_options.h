#pragma once
// The value options of "config FILE set": the item's bytes, or a reason.
#include <optional>
#include <string>
#include <vector>

namespace bx::ctl {

// args: the option and its operands, e.g. {"--port-pair", "80", "443"}.
std::optional<std::string> ParseValueOptions(const std::vector<std::string>& args, std::string& error);

}  // namespace bx::ctl
