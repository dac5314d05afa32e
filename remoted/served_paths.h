#pragma once
// Where a change to a server's configuration would make that server serve
// files and run programs from, and read its secure server's certificates
// and keys from. Every HTML root, CGI directory, certificate and key file
// that a write or delete through the service brings into effect must lie,
// once resolved through the links that exist, inside one of the directories
// the service confines its clients to; otherwise a client could point a
// domain at "/" and its CGI directory at "/bin", or have the server use
// another service's key.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config/domain_paths.h"
#include "common/config/vellum.h"

namespace bx::remoted {

struct Confinement {
    std::string serverDirectory;     // the server's working directory: relative texts start there
    std::vector<std::string> roots;  // the allowed directories, as written in the settings
};

// The paths of every domain the file lists, and of changedApp as if it were
// listed (a later change of "Domains" may list it): by application name.
struct ServedPaths {
    std::map<std::string, DomainPaths> domains;
    // The certificate and key texts, of "$SYS" and of the same domains, by
    // application and key; "" (or none) reads no file of its own.
    std::map<std::pair<std::string, std::string>, std::string> tlsFiles;
};
ServedPaths CollectServedPaths(const VellumHandle& file, std::string_view changedApp);

// "" when every path of after that differs from before lies inside one of
// the roots; otherwise the first one that does not, and why.
std::string ConfinementFault(const ServedPaths& before, const ServedPaths& after, const Confinement& confinement);

// The absolute path the server would use for a directory text (relative
// texts from serverDirectory, "" the file system's root), with every
// existing link resolved; the part that does not exist yet is kept as
// written but may hold no "..". nullopt with a reason when it cannot be told.
std::optional<std::string> ResolveServedPath(std::string_view text, const std::string& serverDirectory,
                                             std::string& reason);

// True when path is root or lies below it (both resolved).
bool IsInside(std::string_view path, std::string_view root);

}  // namespace bx::remoted
