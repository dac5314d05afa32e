#include "common/config/vellum_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

void std::default_delete<bx::VellumFile>::operator()(bx::VellumFile* file) const { delete file; }

namespace bx {

bool VellumFile::Put(std::string_view app, std::string_view key, std::string_view value) {
    if (!valid || app.empty() || key.empty() || !BeginWrite()) return false;
    return StorePut(app, key, value);
}

bool VellumFile::DeleteApp(std::string_view app) {
    if (!valid || app.empty() || !BeginWrite()) return false;
    return StoreDeleteApp(app);
}

bool VellumFile::DeleteKey(std::string_view app, std::string_view key) {
    if (!valid || app.empty() || key.empty() || !BeginWrite()) return false;
    return StoreDeleteKey(app, key);
}

std::string ResolvedPath(const std::string& fileName) {
    char buffer[PATH_MAX];
    if (realpath(fileName.c_str(), buffer)) return buffer;
    // A dangling link: write where it points, so the link stays a link.
    std::string path = fileName;
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        std::string next(target, static_cast<size_t>(n));
        path = next.front() == '/' ? next : DirectoryOf(path) + "/" + next;
    }
    return path;
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool SyncDirectory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

void KeepModeAndOwner(int fd, const std::string& oldPath) {
    struct stat st;
    if (stat(oldPath.c_str(), &st) != 0) return;
    if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Owner kept where possible; the mode below still applies.
    }
    fchmod(fd, st.st_mode & 07777);
}

}  // namespace bx
