// Reading the domain table from the configuration file.
#include <utility>

#include "common/config/schema.h"
#include "common/config/vellum.h"
#include "server/content/domain_records.h"
#include "server/content/domains.h"

namespace bx {
namespace {

void DropFinalSeparator(std::string& text) {
    if (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
}

// An empty text would put the root at "" (the file system's root once a
// path is appended), so it counts as missing.
std::string OrDefault(std::optional<std::string> text, std::string_view fallback) {
    if (!text || text->empty()) return std::string(fallback);
    return std::move(*text);
}

std::string Cut(std::string text, size_t length) {
    if (text.size() > length) text.resize(length);
    return text;
}

}  // namespace

Domain BuildDomain(std::string_view name, std::optional<std::string> htmlRoot, std::optional<std::string> cgiDir,
                   const std::vector<std::string>& names) {
    Domain domain;
    domain.name = Cut(std::string(name), DomainNameLength);
    domain.htmlRoot = Cut(OrDefault(std::move(htmlRoot), schema::DefaultHTMLRoot), DomainPathLength);
    DropFinalSeparator(domain.htmlRoot);
    std::string cgi = Cut(OrDefault(std::move(cgiDir), schema::DefaultCGIDir), DomainPathLength);
    DropFinalSeparator(cgi);
    // A text with a drive letter counts as relative as well.
    if (!cgi.empty() && (cgi.front() == '/' || cgi.front() == '\\'))
        domain.cgiDirectory = std::move(cgi);
    else
        domain.cgiDirectory = Cut(domain.htmlRoot + "/" + cgi, DomainPathLength);
    for (const std::string& pattern : names) domain.names.push_back(Cut(pattern, DomainNameLength));
    return domain;
}

void LoadDomains(const std::string& configFileName) {
    std::vector<Domain> listed;
    VellumHandle file = Vellum_OpenINIFile(configFileName);
    if (Vellum_INIValid(file)) {
        for (const std::string& name : schema::ReadStringList(file, schema::Domains)) {
            if (name.empty()) continue;  // names no application
            // A host pattern keeps all 256 bytes of its field (no room needed for a NUL).
            listed.push_back(BuildDomain(name, schema::ReadString(file, schema::HTMLRoot, name),
                                         schema::ReadString(file, schema::CGIDir, name),
                                         schema::ReadStringList(file, schema::Names, name, DomainNameLength + 1)));
        }
    }
    Vellum_CloseINIFile(file);
    InstallDomainTable(std::move(listed));
}

}  // namespace bx
