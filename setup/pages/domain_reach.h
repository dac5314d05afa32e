#pragma once
// Which domains the server can never select. The server tries the domains
// from the last entry of the list to the first and takes the first whose
// name or host patterns match the request's host ("*" any run, "?" one
// character, letter case ignored). A domain is out of reach when an entry
// tried before it matches every host it matches. Pure functions, no widgets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bx::setup {

struct DomainHosts {
    std::string name;                // the domain, also a host that selects it
    std::vector<std::string> names;  // its host patterns, as the server reads them
};

// True when every host that `inner` matches is matched by `outer` as well.
// It may answer false for some patterns that are covered, never true for
// one that is not.
bool PatternCovers(std::string_view outer, std::string_view inner);

// For each domain in list order: the index of a domain tried before it that
// matches everything it matches, or nullopt when it can be reached.
std::vector<std::optional<size_t>> UnreachableDomains(const std::vector<DomainHosts>& domains);

}  // namespace bx::setup
