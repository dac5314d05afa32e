#pragma once
// The HTML root and CGI directory texts that a server forms from a
// domain's items: the server serves from them, and the remote service must
// know where a change to the file would make the server serve from.
#include <optional>
#include <string>
#include <string_view>

#include "common/config/vellum.h"

namespace bx {

// Longest HTML root or CGI directory text kept.
inline constexpr size_t DomainPathCapacity = 512;

struct DomainPaths {
    std::string htmlRoot;      // "" is the file system's root: file names are root + "/" + path
    std::string cgiDirectory;  // relative texts are taken from the working directory
    bool operator==(const DomainPaths&) const = default;
};

// From the items as read (nullopt: key missing): defaults for missing or
// empty texts, one final separator dropped, a relative CGI directory
// joined to the HTML root.
DomainPaths FormDomainPaths(std::optional<std::string> htmlRoot, std::optional<std::string> cgiDir);
// The same from the file, for the domain whose application is app.
DomainPaths ReadDomainPaths(const VellumHandle& file, std::string_view app);

}  // namespace bx
