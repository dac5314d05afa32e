#include "remoted/config_items.h"

#include <sys/stat.h>

#include <mutex>

#include "common/config/vellum.h"

namespace bx::remoted {
namespace {

// The service's own changes queue here instead of competing for the
// library's write lock, which gives up after a few seconds: a hundred
// sessions writing at once must all be kept. It also keeps two sessions
// from both creating the same missing file, where the second creation
// would replace what the first session wrote since.
std::mutex changeLock;

bool OpenValid(const std::string& path, VellumHandle& h, std::string& error) {
    h = Vellum_OpenINIFile(path);
    if (Vellum_INIValid(h)) return true;
    error = Vellum_FileMissing(h) ? std::string("missing") : "not valid: " + Vellum_INIError(h);
    return false;
}

bool Create(const std::string& path, std::string& error) {
    VellumHandle h = Vellum_CreateINIFile(path);
    if (!Vellum_INIValid(h)) {
        error = "cannot create: " + Vellum_INIError(h);
        return false;
    }
    if (!Vellum_CloseINIFile(h)) {
        error = "cannot create";
        return false;
    }
    return true;
}

}  // namespace

PreparedFile PrepareConfigFile(const std::string& path, const std::string& otherForm) {
    PreparedFile result;
    std::lock_guard<std::mutex> guard(changeLock);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        result.detail = "not a regular file";
        return result;
    }
    VellumHandle h = Vellum_OpenINIFile(path);
    if (Vellum_INIValid(h)) {
        result.state = FileState::Ready;
        return result;
    }
    bool missing = Vellum_FileMissing(h);
    std::string reason = Vellum_INIError(h);
    Vellum_CloseINIFile(h);
    if (!missing) {
        // The running server keeps its settings when its file is damaged;
        // an empty file in its place would lose every domain at the next reload.
        result.detail = "not valid (" + reason + "); left as it is";
        return result;
    }
    if (lstat(otherForm.c_str(), &st) == 0) {
        result.detail = "missing, and the server reads " + otherForm + " instead";
        return result;
    }
    std::string error;
    if (!Create(path, error)) {
        result.detail = error;
        return result;
    }
    result.state = FileState::Created;
    return result;
}

std::optional<size_t> ItemSize(const std::string& path, std::string_view app, std::string_view key) {
    VellumHandle h = Vellum_OpenINIFile(path);
    size_t size = 0;
    bool found = Vellum_ItemSize(h, app, key, size);
    Vellum_CloseINIFile(h);
    if (!found) return std::nullopt;
    return size;
}

std::optional<std::string> ItemValue(const std::string& path, std::string_view app, std::string_view key) {
    VellumHandle h = Vellum_OpenINIFile(path);
    auto bytes = Vellum_INIGetBytes(h, app, key);
    Vellum_CloseINIFile(h);
    return bytes;
}

bool WriteItem(const std::string& path, std::string_view app, std::string_view key, std::string_view bytes,
               const Confinement& confinement, std::string& error) {
    if (app.empty() || key.empty()) {
        error = "no application or no key selected";
        return false;
    }
    std::lock_guard<std::mutex> guard(changeLock);
    VellumHandle h;
    if (!OpenValid(path, h, error)) return false;
    ServedPaths before = CollectServedPaths(h, app);
    if (!Vellum_INIPutBinary(h, app, key, bytes.data(), bytes.size())) {
        error = "cannot store: " + Vellum_INIError(h);
        return false;  // the handle is dropped: nothing is committed
    }
    error = ConfinementFault(before, CollectServedPaths(h, app), confinement);
    if (!error.empty()) return false;
    if (Vellum_DumpText(h).size() > VellumMaxTextSize) {
        error = "the file would grow past the largest the library reads";
        return false;
    }
    if (!Vellum_CloseINIFile(h)) {
        error = "the change could not be written";
        return false;
    }
    return true;
}

bool DeleteItem(const std::string& path, std::string_view app, std::string_view key, const Confinement& confinement,
                std::string& error) {
    if (app.empty()) {
        error = "no application selected";
        return false;
    }
    std::lock_guard<std::mutex> guard(changeLock);
    VellumHandle h;
    if (!OpenValid(path, h, error)) return false;
    ServedPaths before = CollectServedPaths(h, app);
    bool ok = key.empty() ? Vellum_INIDeleteApp(h, app) : Vellum_INIDeleteKey(h, app, key);
    if (!ok) {
        error = "cannot delete";
        return false;
    }
    error = ConfinementFault(before, CollectServedPaths(h, app), confinement);
    if (!error.empty()) return false;
    if (!Vellum_CloseINIFile(h)) {
        error = "the change could not be written";
        return false;
    }
    return true;
}

}  // namespace bx::remoted
