#include "common/config/domain_paths.h"

#include "common/config/schema.h"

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

std::string Cut(std::string text) {
    if (text.size() > DomainPathCapacity) text.resize(DomainPathCapacity);
    return text;
}

}  // namespace

DomainPaths FormDomainPaths(std::optional<std::string> htmlRoot, std::optional<std::string> cgiDir) {
    DomainPaths paths;
    paths.htmlRoot = Cut(OrDefault(std::move(htmlRoot), schema::DefaultHTMLRoot));
    DropFinalSeparator(paths.htmlRoot);
    std::string cgi = Cut(OrDefault(std::move(cgiDir), schema::DefaultCGIDir));
    DropFinalSeparator(cgi);
    // A text with a drive letter counts as relative as well.
    if (!cgi.empty() && (cgi.front() == '/' || cgi.front() == '\\'))
        paths.cgiDirectory = std::move(cgi);
    else
        paths.cgiDirectory = Cut(paths.htmlRoot + "/" + cgi);
    return paths;
}

DomainPaths ReadDomainPaths(const VellumHandle& file, std::string_view app) {
    return FormDomainPaths(schema::ReadString(file, schema::HTMLRoot, app),
                           schema::ReadString(file, schema::CGIDir, app));
}

}  // namespace bx
