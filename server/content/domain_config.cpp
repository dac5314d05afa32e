// Reading the domain table from the configuration file.
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/config/domain_paths.h"
#include "common/config/schema.h"
#include "common/config/vellum.h"
#include "server/content/domain_records.h"
#include "server/content/domains.h"

namespace bx {
namespace {

static_assert(DomainPathLength == DomainPathCapacity);

std::string Cut(std::string text, size_t length) {
    if (text.size() > length) text.resize(length);
    return text;
}

// Every file below a CGI directory can be run by any client: a directory of
// the system's programs there would hand out a shell.
constexpr std::array<std::string_view, 9> SystemProgramDirectories = {
    "/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin", "/usr/libexec", "/usr/games",
    "/usr/local/games"};

// Links resolved as far as the path exists, the rest taken as written.
std::filesystem::path Resolved(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (error) resolved = std::filesystem::absolute(path, error).lexically_normal();
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Equal, or one below the other, component by component.
bool Related(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto i = a.begin(), j = b.begin();
    for (; i != a.end() && j != b.end(); ++i, ++j)
        if (*i != *j) return false;
    return true;
}

}  // namespace

bool IsSystemProgramDirectory(const std::string& directory) {
    // CGIDir "//" names the root as well; an empty text is the root too.
    std::filesystem::path cgi = Resolved(directory.empty() ? std::string("/") : directory);
    for (std::string_view system : SystemProgramDirectories) {
        std::filesystem::path literal{std::string(system)};
        if (Related(cgi, literal) || Related(cgi, Resolved(literal))) return true;
    }
    return false;
}

Domain BuildDomain(std::string_view name, std::optional<std::string> htmlRoot, std::optional<std::string> cgiDir,
                   const std::vector<std::string>& names) {
    Domain domain;
    domain.name = Cut(std::string(name), DomainNameLength);
    DomainPaths paths = FormDomainPaths(std::move(htmlRoot), std::move(cgiDir));
    domain.htmlRoot = std::move(paths.htmlRoot);
    domain.cgiDirectory = std::move(paths.cgiDirectory);
    for (const std::string& pattern : names) domain.names.push_back(Cut(pattern, DomainNameLength));
    return domain;
}

std::vector<Domain> ReadDomains(const VellumHandle& file, std::vector<std::string>* problems) {
    std::vector<Domain> listed;
    if (Vellum_INIValid(file)) {
        for (const std::string& name : schema::ReadStringList(file, schema::Domains)) {
            if (name.empty()) continue;  // names no application
            // A host pattern keeps all 256 bytes of its field (no room needed for a NUL).
            listed.push_back(BuildDomain(name, schema::ReadString(file, schema::HTMLRoot, name),
                                         schema::ReadString(file, schema::CGIDir, name),
                                         schema::ReadStringList(file, schema::Names, name, DomainNameLength + 1)));
            Domain& domain = listed.back();
            domain.tlsCertificate = schema::ReadString(file, schema::DomainTLSCertificate, name).value_or("");
            domain.tlsKey = schema::ReadString(file, schema::DomainTLSKey, name).value_or("");
            domain.redirectToHTTPS = schema::ReadBoolean(file, schema::RedirectToHTTPS, name).value_or(false);
            if (IsSystemProgramDirectory(domain.cgiDirectory)) {
                domain.cgiAllowed = false;
                if (problems != nullptr)
                    problems->push_back("CGI directory \"" + domain.cgiDirectory + "\" of domain " + domain.name +
                                   " is or holds a system program directory; no programs run for this domain");
            }
        }
    }
    return listed;
}

}  // namespace bx
