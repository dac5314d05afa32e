/*
 * Accepts a client's directory or file name only when it matches a fixed choice. A directory is
 * reduced to its real path and must equal the real path of an allowed entry; a file name must
 * equal one of two known names. Both lookups hand back the resolved or canonical spelling, not the
 * client's own text.
 */
#include "remoted/directories.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "common/config/config_choice.h"

namespace bx::remoted {
namespace {

std::optional<std::string> Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (path.empty() || realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    struct stat st;
    if (stat(buffer, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return std::string(buffer);
}

// Compares whole components: "/srv/../x" is refused, while "/srv/a..b" passes.
bool HasDotDot(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (path.substr(start, slash - start) == "..") return true;
        start = slash + 1;
    }
    return false;
}

}  // namespace

std::optional<SelectedDirectory> MatchDirectory(const std::vector<AllowedDirectory>& allowed,
                                                std::string_view requested) {
    // A NUL would end the path early in realpath, so a shorter path than the requested one would
    // be looked up.
    if (requested.find('\0') != std::string_view::npos || HasDotDot(requested)) return std::nullopt;
    auto wanted = Resolved(std::string(requested));
    if (!wanted) return std::nullopt;
    for (const auto& entry : allowed) {
        // Entries are resolved at each call; one that does not exist now is skipped.
        auto path = Resolved(entry.path);
        if (path && *path == *wanted) return SelectedDirectory{*wanted, entry.instance};
    }
    return std::nullopt;
}

std::optional<std::string> ServerFileNameFor(std::string_view requested) {
    // The program never sets a locale, so this compares ASCII letters only.
    std::string text(requested);
    // strcasecmp stops at a NUL; the size test keeps longer text from matching by its start.
    for (std::string_view name : {ServerININame, ServerTNIName})
        if (text.size() == name.size() && strcasecmp(text.c_str(), std::string(name).c_str()) == 0)
            return std::string(name);
    return std::nullopt;
}

std::string OtherServerFileName(std::string_view fileName) {
    return std::string(fileName == ServerININame ? ServerTNIName : ServerININame);
}

}  // namespace bx::remoted
