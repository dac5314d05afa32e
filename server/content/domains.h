#pragma once
// Virtual domains: the table read from the configuration file, the host
// lookup and the mapping of a URL path to a file. A table never changes
// once made; a reload makes a new one, and a request keeps the table and
// the Domain it found (shared ownership).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config/vellum.h"

namespace bx {

inline constexpr size_t DomainNameLength = 256;
inline constexpr size_t DomainPathLength = 512;  // HTML root, CGI directory, file names

struct Domain {
    std::string name;
    std::vector<std::string> names;  // host patterns with "*" and "?"
    std::string htmlRoot;            // no final separator
    std::string cgiDirectory;        // no final separator
    bool cgiAllowed = true;          // false: refused at load, nothing below it runs
    // The secure server's certificate chain and key for this domain's names
    // (PEM paths; empty: the server's own pair).
    std::string tlsCertificate{};
    std::string tlsKey{};
    bool redirectToHTTPS = false;  // the first server answers 301 to the secure one
};
using DomainPtr = std::shared_ptr<const Domain>;

using DomainTable = std::vector<DomainPtr>;  // front is tried first
using DomainTablePtr = std::shared_ptr<const DomainTable>;

// The domains of the "Domains" list in its order (none when the file is
// missing or not valid); what was refused is added to problems as lines to log.
std::vector<Domain> ReadDomains(const VellumHandle& file, std::vector<std::string>* problems = nullptr);
// The table of domains given in the order of the "Domains" list (the last one is tried first).
DomainTablePtr MakeDomainTable(std::vector<Domain> listed);
// Last-listed domain first; nullptr when none matches.
DomainPtr FindDomain(const DomainTable& table, std::string_view host);
// Host-pattern match: "*" any run, "?" one character, ASCII case ignored.
bool MatchHostPattern(std::string_view pattern, std::string_view host);

struct Translation {
    std::string fileName;      // the file found (name on disk for a wildcard)
    std::string lastModified;  // "ddd, dd mmm yyyy HH:MM:SS GMT"
    uint64_t size = 0;
    bool cgi = false;
    bool ssi = false;
    bool directory = false;
    std::string query;  // CGI only: "?..." as found in the path, also appended to fileName
};

// True when the file exists. The path is changed in place for CGI requests
// (prefix removed, query cut off) and when a default document is chosen.
// Every file found lies inside the domain's HTML root or CGI directory.
bool TranslateURL(const Domain* domain, std::string& path, Translation& out);
// The same without reading a directory, for a thread that must not wait:
// nothing when a wildcard's directory listing is not kept or has changed.
std::optional<bool> TranslateURLWithoutReading(const Domain* domain, std::string& path, Translation& out);
// URL directory of a file below the HTML root: "" for the root, "/docs".
std::string DocumentDirectory(const Domain& domain, std::string_view fileName);

}  // namespace bx
