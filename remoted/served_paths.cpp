/*
 * Gathers the paths that a configuration makes a server use and decides whether a change to them
 * stays inside the allowed directories. CollectServedPaths takes a snapshot of one state of the
 * file; ConfinementFault compares a snapshot from before a change with one from after it and
 * checks what differs. Each changed text goes through ResolveServedPath, which follows the links
 * on disk, and then through IsInside for each allowed root. No state is kept between calls, so a
 * verdict holds for the links as they were when it was made.
 */
#include "remoted/served_paths.h"

#include <errno.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/config/schema.h"
#include "remoted/service_log.h"

namespace bx::remoted {
namespace {

// Avoids a double slash at the top: "/" and "srv" give "/srv", "/srv" and "www" give "/srv/www".
std::string Join(const std::string& directory, std::string_view name) {
    return directory == "/" ? "/" + std::string(name) : directory + "/" + std::string(name);
}

// On failure errno is still that of realpath, which ResolveServedPath uses for its message.
std::optional<std::string> RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

// "" when text (one of the domain's paths) resolves inside a root.
std::string CheckPath(std::string_view what, std::string_view domain, const std::string& text,
                      const Confinement& confinement, const std::vector<std::string>& roots) {
    // Domain name and text are escaped before they enter the message, so odd bytes in them cannot
    // break up a log or reply line.
    std::string subject = std::string(what) + " of " + Printable(domain) + " (\"" + Printable(text) + "\")";
    std::string reason;
    auto resolved = ResolveServedPath(text, confinement.serverDirectory, reason);
    // A path that cannot be resolved counts as a fault, not as allowed.
    if (!resolved) return subject + " cannot be checked: " + reason;
    for (const std::string& root : roots)
        if (IsInside(*resolved, root)) return {};
    return subject + " would be " + Printable(*resolved) + ", outside the allowed directories";
}

}  // namespace

// To be called once before and once after a change with the same changedApp, so that both
// snapshots cover that application even when "Domains" does not list it.
ServedPaths CollectServedPaths(const VellumHandle& file, std::string_view changedApp) {
    ServedPaths paths;
    for (const std::string& name : schema::ReadStringList(file, schema::Domains))
        if (!name.empty()) paths.domains.emplace(name, ReadDomainPaths(file, name));
    // emplace keeps an existing entry, so a changedApp that is already listed is not entered
    // twice.
    if (!changedApp.empty()) paths.domains.emplace(std::string(changedApp), ReadDomainPaths(file, changedApp));
    // An absent item is stored as "", the same as an empty one, so ConfinementFault skips both.
    auto addFiles = [&](const std::string& app, const schema::ItemDef& certificate, const schema::ItemDef& key) {
        for (const schema::ItemDef* def : {&certificate, &key})
            paths.tlsFiles[{app, std::string(def->key)}] = schema::ReadString(file, *def, app).value_or("");
    };
    addFiles(std::string(schema::SysApp), schema::TLSCertificate, schema::TLSKey);
    for (const auto& [app, unused] : paths.domains) addFiles(app, schema::DomainTLSCertificate, schema::DomainTLSKey);
    return paths;
}

std::string ConfinementFault(const ServedPaths& before, const ServedPaths& after, const Confinement& confinement) {
    std::vector<std::string> roots;
    // A root that does not resolve is left out and therefore allows nothing. With no root left,
    // every changed path is refused.
    for (const std::string& root : confinement.roots)
        if (auto resolved = RealPath(root)) roots.push_back(*resolved);
    for (const auto& [app, paths] : after.domains) {
        auto old = before.domains.find(app);
        // Unchanged paths are not checked, so a domain that already lies outside does not block
        // edits elsewhere. A domain that is new in after has both its paths checked.
        bool rootChanged = old == before.domains.end() || old->second.htmlRoot != paths.htmlRoot;
        bool cgiChanged = old == before.domains.end() || old->second.cgiDirectory != paths.cgiDirectory;
        std::string fault;
        if (rootChanged) fault = CheckPath("HTML root", app, paths.htmlRoot, confinement, roots);
        if (fault.empty() && cgiChanged)
            fault = CheckPath("CGI directory", app, paths.cgiDirectory, confinement, roots);
        if (!fault.empty()) return fault;
    }
    for (const auto& [item, text] : after.tlsFiles) {
        auto old = before.tlsFiles.find(item);
        // An empty text names no file here and is skipped, whereas an empty HTML root above is
        // checked, because there it means "/".
        if (text.empty() || (old != before.tlsFiles.end() && old->second == text)) continue;
        const std::string what = item.second == schema::TLSKey.key ? "TLS key" : "TLS certificate";
        std::string fault = CheckPath(what, item.first, text, confinement, roots);
        if (!fault.empty()) return fault;
    }
    return {};
}

// Walks the path one component at a time from "/", so serverDirectory has to be absolute. resolved
// holds the real path so far. With /srv/www a link to /data, the text "/srv/www/new/a" becomes
// /srv, then /data, then /data/new, and if that does not exist, /data/new/a without another look
// at the disk.
std::optional<std::string> ResolveServedPath(std::string_view text, const std::string& serverDirectory,
                                             std::string& reason) {
    // The server appends "/" and the request's path to the text, so "" is the file system's root.
    std::string path =
        text.empty() || text.front() == '/' ? std::string(text) : serverDirectory + "/" + std::string(text);
    std::string resolved = "/";
    bool missing = false;  // a component did not exist: the rest is kept as written
    size_t start = 0;
    while (start < path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string_view part = std::string_view(path).substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." && missing) {
            // Where it would lead depends on what is created later.
            reason = "\"..\" after " + Printable(resolved) + ", which does not exist";
            return std::nullopt;
        }
        // For an existing directory ".." goes through realpath like any other name. As resolved is
        // already free of links, it leads to the parent of a link's target, as it would for the
        // kernel.
        std::string candidate = Join(resolved, part);
        if (missing) {
            resolved = candidate;
            continue;
        }
        struct stat st;
        if (lstat(candidate.c_str(), &st) != 0) {
            // ENOTDIR means that the parent is a plain file, so nothing can exist below it either.
            // A ".." that fails is not treated as missing but refused, since its parent cannot be
            // told.
            if ((errno == ENOENT || errno == ENOTDIR) && part != "..") {
                missing = true;
                resolved = candidate;
                continue;
            }
            reason = Printable(candidate) + ": " + strerror(errno);
            return std::nullopt;
        }
        auto real = RealPath(candidate);
        if (!real) {
            // A dangling or looping link: its target could appear later.
            reason = Printable(candidate) + " cannot be resolved: " + strerror(errno);
            return std::nullopt;
        }
        resolved = *real;
    }
    return resolved;
}

// The byte after the root must be a slash: for root "/srv/www" the path "/srv/www/a" is inside,
// but "/srv/www2" is not, as its byte 8 is "2". Root "/" is handled first, because it ends in the
// slash that this test looks for behind it.
bool IsInside(std::string_view path, std::string_view root) {
    if (root == "/") return true;
    return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace bx::remoted
