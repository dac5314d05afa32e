#pragma once
// Inside the content module: building Domain records.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/content/domains.h"

namespace bx {

// One record from the configuration texts as read (nullopt: key missing).
Domain BuildDomain(std::string_view name, std::optional<std::string> htmlRoot, std::optional<std::string> cgiDir,
                   const std::vector<std::string>& names);
// A directory of the system's own programs (/bin, /usr/sbin, ...), one that
// holds such a directory (/, /usr), or one inside one, after resolving links.
bool IsSystemProgramDirectory(const std::string& directory);

}  // namespace bx
