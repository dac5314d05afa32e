// Mapping a URL path to a file below a domain's HTML root or CGI directory.
#include <algorithm>
#include <array>

#include "common/files/files.h"
#include "common/time/datetime.h"
#include "server/content/domains.h"
#include "server/content/own_files.h"

namespace bx {
namespace {

constexpr std::string_view CGIPrefix = "/CGI-BIN";
constexpr std::string_view SSISuffix = ".SHTML";
constexpr std::array<std::string_view, 3> DefaultDocuments = {"index.shtml", "index.html", "index.htm"};

bool EqualsUpperCased(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c != upper[i]) return false;
    }
    return true;
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

// The part of the file name after the base must be "/" and a relative path
// that cannot leave the base: no "." or ".." component, no NUL (the system
// would end the name there, after the checks were made on the whole), and
// no empty component, so that each file has one spelling only.
bool StaysInside(std::string_view fileName, size_t baseLength) {
    if (fileName.size() <= baseLength || fileName[baseLength] != '/') return false;
    std::string_view rest = fileName.substr(baseLength + 1);
    if (rest.find('\0') != std::string_view::npos) return false;
    while (true) {
        size_t slash = rest.find('/');
        std::string_view component = rest.substr(0, slash);
        if (component == "." || component == "..") return false;
        if (slash == std::string_view::npos) return true;
        if (component.empty()) return false;
        rest.remove_prefix(slash + 1);
    }
}

bool InsideDirectory(std::string_view fileName, std::string_view directory) {
    return !directory.empty() && fileName.size() > directory.size() && fileName.starts_with(directory) &&
           fileName[directory.size()] == '/';
}

}  // namespace

bool TranslateURL(const Domain* domain, std::string& path, Translation& out) {
    out = Translation{};
    out.cgi = path.size() >= CGIPrefix.size() &&
              EqualsUpperCased(std::string_view(path).substr(0, CGIPrefix.size()), CGIPrefix);
    if (domain == nullptr) return false;

    std::string_view base;
    if (out.cgi) {
        base = domain->cgiDirectory;
        path.erase(0, CGIPrefix.size());
        size_t mark = path.find('?');
        if (mark != std::string::npos) {
            out.query = path.substr(mark);
            path.resize(mark);
        }
    } else {
        base = domain->htmlRoot;
        // A query means nothing to a document ("/style.css?v=2").
        if (size_t mark = path.find('?'); mark != std::string::npos) path.resize(mark);
        if (!path.empty() && path.back() == '/' && StaysInside(std::string(base) + path, base.size())) {
            for (std::string_view document : DefaultDocuments) {
                if (FileExists(std::string(base) + path + std::string(document))) {
                    path += document;
                    break;
                }
            }
        }
    }
    out.ssi = path.size() >= SSISuffix.size() &&
              EqualsUpperCased(std::string_view(path).substr(path.size() - SSISuffix.size()), SSISuffix);

    std::string fileName = std::string(base) + path;
    if (fileName.size() > DomainPathLength) fileName.resize(DomainPathLength);
    // A path without its leading "/" would reach a sibling of the base
    // ("HTMLRootx"); a final "/" is a directory without a default document.
    if (!StaysInside(fileName, base.size()) || fileName.back() == '/') return false;

    DirEntry entry;
    bool found = FindFirst(fileName, entry);
    // A program is never sent as a document, whatever spelling reached it.
    if (found && !out.cgi && InsideDirectory(fileName, domain->cgiDirectory)) found = false;
    if (found) {
        size_t slash = fileName.rfind('/');
        std::string_view last = std::string_view(fileName).substr(slash + 1);
        if (HasWildcard(last)) {
            // The name on disk, so that the file can be opened by its name.
            if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
                entry.name.find('/') != std::string::npos)
                return false;
            fileName.replace(slash + 1, std::string::npos, entry.name);
        }
        if (!entry.directory && IsServerFile(fileName)) return false;
        out.size = entry.size;
        out.directory = entry.directory;
        out.lastModified = FileTimeToHTTPDate(entry.fdate, entry.ftime);
    }
    out.fileName = std::move(fileName);
    // After the search: the existence test is made on the program alone.
    if (out.cgi) out.fileName += out.query;
    return found;
}

std::string DocumentDirectory(const Domain& domain, std::string_view fileName) {
    std::string_view rest = fileName.substr(std::min(domain.htmlRoot.size(), fileName.size()));
    size_t slash = rest.rfind('/');
    size_t backslash = rest.rfind('\\');
    size_t cut = slash == std::string_view::npos       ? backslash
                 : backslash == std::string_view::npos ? slash
                                                       : std::max(slash, backslash);
    if (cut == std::string_view::npos) return "/";
    std::string directory(rest.substr(0, cut));
    if (directory.size() > DomainPathLength) directory.resize(DomainPathLength);
    return directory;
}

}  // namespace bx
