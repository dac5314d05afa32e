// Mapping a URL path to a file below a domain's HTML root or CGI directory.
#include <algorithm>
#include <array>
#include <optional>

#include "common/files/files.h"
#include "common/text/ascii_case.h"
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
    for (size_t i = 0; i < text.size(); ++i)
        if (AsciiUpper(text[i]) != upper[i]) return false;
    return true;
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

constexpr std::string_view WellKnown = ".well-known";

// The part of the file name after the base must be "/" and a relative path
// that cannot leave the base: no "." or ".." component, no NUL (the system
// would end the name there, after the checks were made on the whole), and
// no empty component, so that each file has one spelling only. No component
// may be hidden (".git", ".env"), except a first ".well-known" below a
// document root, which certificate authorities and other peers read.
bool StaysInside(std::string_view fileName, size_t baseLength, bool documents) {
    if (fileName.size() <= baseLength || fileName[baseLength] != '/') return false;
    std::string_view rest = fileName.substr(baseLength + 1);
    if (rest.find('\0') != std::string_view::npos) return false;
    bool first = true;
    while (true) {
        size_t slash = rest.find('/');
        std::string_view component = rest.substr(0, slash);
        if (!component.empty() && component.front() == '.' && !(documents && first && component == WellKnown))
            return false;
        if (slash == std::string_view::npos) return true;
        if (component.empty()) return false;
        rest.remove_prefix(slash + 1);
        first = false;
    }
}

bool HasSSISuffix(std::string_view name) {
    return name.size() >= SSISuffix.size() &&
           EqualsUpperCased(name.substr(name.size() - SSISuffix.size()), SSISuffix);
}

bool InsideDirectory(std::string_view fileName, std::string_view directory) {
    return !directory.empty() && fileName.size() > directory.size() && fileName.starts_with(directory) &&
           fileName[directory.size()] == '/';
}

// Every field to its empty value; the strings keep their buffers, so that a
// translation reused request after request allocates nothing.
void ResetTranslation(Translation& out) {
    out.fileName.clear();
    out.lastModified.clear();
    out.size = 0;
    out.cgi = out.ssi = out.directory = false;
    out.query.clear();
}

// Found, not found, or nothing: a directory would have to be read and mayRead is false.
std::optional<bool> Translate(const Domain* domain, std::string& path, Translation& out, bool mayRead) {
    ResetTranslation(out);
    out.cgi = path.size() >= CGIPrefix.size() &&
              EqualsUpperCased(std::string_view(path).substr(0, CGIPrefix.size()), CGIPrefix);
    if (domain == nullptr) return false;

    std::string_view base;
    if (out.cgi) {
        base = domain->cgiDirectory;
        path.erase(0, CGIPrefix.size());
        size_t mark = path.find('?');
        if (mark != std::string::npos) {
            out.query.assign(path, mark);
            path.resize(mark);
        }
    } else {
        base = domain->htmlRoot;
        // A query means nothing to a document ("/style.css?v=2").
        if (size_t mark = path.find('?'); mark != std::string::npos) path.resize(mark);
        if (!path.empty() && path.back() == '/' && StaysInside(std::string(base) + path, base.size(), true)) {
            for (std::string_view document : DefaultDocuments) {
                if (FileExists(std::string(base) + path + std::string(document))) {
                    path += document;
                    break;
                }
            }
        }
    }

    // Built in place: no name is left behind when the translation fails.
    std::string& fileName = out.fileName;
    auto refuse = [&] {
        fileName.clear();
        return false;
    };
    fileName.reserve(base.size() + path.size());  // one allocation for the whole name, at most
    fileName.append(base).append(path);
    if (fileName.size() > DomainPathLength) fileName.resize(DomainPathLength);
    // What was asked for decides only while nothing is found; a found file
    // is judged by its own name below.
    out.ssi = HasSSISuffix(fileName);
    // A CGI directory refused at load runs nothing.
    if (out.cgi && !domain->cgiAllowed) return refuse();
    // A path without its leading "/" would reach a sibling of the base
    // ("HTMLRootx"); a final "/" is a directory without a default document.
    if (!StaysInside(fileName, base.size(), !out.cgi) || fileName.back() == '/') return refuse();

    // Kept by the thread: the name found keeps its buffer between requests.
    thread_local DirEntry entry;
    std::optional<bool> lookup = mayRead ? FindFirst(fileName, entry) : FindFirstWithoutReading(fileName, entry);
    if (!lookup) {
        refuse();
        return std::nullopt;
    }
    const bool found = *lookup;
    if (found) {
        size_t slash = fileName.rfind('/');
        std::string_view last = std::string_view(fileName).substr(slash + 1);
        if (HasWildcard(last)) {
            // The name on disk, so that the file can be opened by its name,
            // and so that every test below is made on the file found, never
            // on the pattern ("/page.*" finding "page.shtml").
            if (entry.name.empty() || entry.name.front() == '.' || entry.name.find('/') != std::string::npos)
                return refuse();
            fileName.replace(slash + 1, std::string::npos, entry.name);
        }
        out.ssi = HasSSISuffix(fileName);
        // A program is never sent as a document, whatever spelling reached it.
        if (!out.cgi && InsideDirectory(fileName, domain->cgiDirectory)) return refuse();
        if (!entry.directory && IsServerFile(fileName)) return refuse();
        out.size = entry.size;
        out.directory = entry.directory;
        FileTimeToHTTPDateInto(entry.fdate, entry.ftime, out.lastModified);
    }
    // After the search: the existence test is made on the program alone.
    if (out.cgi) out.fileName += out.query;
    return found;
}

}  // namespace

bool TranslateURL(const Domain* domain, std::string& path, Translation& out) {
    return *Translate(domain, path, out, true);
}

std::optional<bool> TranslateURLWithoutReading(const Domain* domain, std::string& path, Translation& out) {
    return Translate(domain, path, out, false);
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
