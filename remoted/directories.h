#pragma once
// Which directories a client may select with "C", and the configuration
// file names it may select there with "F".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remoted/settings.h"

namespace bx::remoted {

struct SelectedDirectory {
    std::string path;      // resolved: absolute, no symbolic links
    std::string instance;  // of the server that runs there ("" for the service's own)
};

// The requested directory when, once resolved, it is one of the allowed
// directories (resolved the same way). A ".." component is refused outright.
std::optional<SelectedDirectory> MatchDirectory(const std::vector<AllowedDirectory>& allowed,
                                                std::string_view requested);

// "Bramblex.INI"/"Bramblex.TNI" in any letter case -> "Bramblex.ini"/"Bramblex.tni";
// nullopt for every other name.
std::optional<std::string> ServerFileNameFor(std::string_view requested);
// The same file in the other form: "Bramblex.ini" <-> "Bramblex.tni".
std::string OtherServerFileName(std::string_view fileName);

}  // namespace bx::remoted
