#include "common/config/vellum_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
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

mode_t NewFileMode() {
    // Read, not set: umask() would change it for every thread for a moment.
    mode_t mask = 022;
    if (FILE* status = fopen("/proc/self/status", "re")) {
        char line[128];
        while (fgets(line, sizeof line, status) != nullptr) {
            unsigned value = 0;
            if (sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        fclose(status);
    }
    return 0666 & ~mask;
}

void KeepModeAndOwner(int fd, const std::string& oldPath) {
    struct stat st;
    if (stat(oldPath.c_str(), &st) != 0) {
        fchmod(fd, NewFileMode());
        return;
    }
    if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Owner kept where possible; the mode below still applies.
    }
    fchmod(fd, st.st_mode & 07777);
}

int OpenWriterLock(const std::string& lockName, const std::string& guarded) {
    struct stat file {};
    bool haveFile = stat(guarded.c_str(), &file) == 0;
    const mode_t mode = ((haveFile ? file.st_mode : NewFileMode()) & S_IWGRP) != 0 ? 0660 : 0600;
    // The file's group (its other writers) may lock it as well.
    auto share = [&](int fd) {
        if (haveFile && fchown(fd, geteuid() == 0 ? file.st_uid : static_cast<uid_t>(-1), file.st_gid) != 0) {
            // Not a member of that group: the lock stays the writer's own.
        }
        fchmod(fd, mode);
    };
    int fd = open(lockName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        share(fd);
        return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open(lockName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = open(lockName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat lock {};
    // A lock file of an older version was open to all: closed where we may.
    if (fstat(fd, &lock) == 0 && (lock.st_mode & 07) != 0 && (lock.st_uid == geteuid() || geteuid() == 0)) share(fd);
    return fd;
}

}  // namespace bx
