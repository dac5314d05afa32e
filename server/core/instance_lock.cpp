#include "server/core/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "common/tasks/named_event.h"

namespace bx {
namespace {

constexpr std::string_view InstanceLockName = "\\SEM32\\BRAMBLEX\\LOCK";
// A lock file unlinked by its owner between our open and our lock is
// opened again; more than this many times means something odd is going on.
constexpr int LockAttempts = 5;

struct Locks {
    int directory = -1;
    int instance = -1;
    std::string instancePath;
};

Locks& L() {
    static Locks* locks = new Locks;  // held until _exit
    return *locks;
}

// The process holding a lock on the file behind fd, from /proc/locks.
std::optional<long> LockHolder(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::nullopt;
    char wanted[64];
    snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(info.st_dev), minor(info.st_dev),
             static_cast<unsigned long>(info.st_ino));
    FILE* file = fopen("/proc/locks", "re");
    if (file == nullptr) return std::nullopt;
    std::optional<long> pid;
    char line[256];
    while (!pid && fgets(line, sizeof line, file) != nullptr) {
        char kind[16], mode[16], access[16], device[64];
        long holder = 0;
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; waiters ("1: -> FLOCK ...") do not match.
        if (sscanf(line, "%*d: %15s %15s %15s %ld %63s", kind, mode, access, &holder, device) == 5 &&
            strcmp(kind, "FLOCK") == 0 && strcmp(device, wanted) == 0 && holder > 0)
            pid = holder;
    }
    fclose(file);
    return pid;
}

std::string HeldMessage(int fd, std::string_view what) {
    std::optional<long> pid = LockHolder(fd);
    return "Another Bramblex server (pid " + (pid ? std::to_string(*pid) : std::string("unknown")) +
           ") is running for this " + std::string(what);
}

enum class Outcome { Taken, Held, Failed };

// The working directory itself is locked: no file to create, so a
// read-only directory is locked as well as any.
Outcome LockDirectory(std::string& message, std::string& warning) {
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        warning = std::string("Cannot lock the working directory (") + strerror(errno) + ")";
        return Outcome::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK)
            message = HeldMessage(fd, "directory");
        else
            warning = std::string("Cannot lock the working directory (") + strerror(error) + ")";
        close(fd);
        return error == EWOULDBLOCK ? Outcome::Held : Outcome::Failed;
    }
    L().directory = fd;
    return Outcome::Taken;
}

Outcome LockInstance(std::string& message, std::string& warning) {
    const std::string path = InstanceFilePath(InstanceLockName);
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        // Readable by all: a server of another user can still lock (and so test) it.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            warning = "Cannot lock the instance (" + path + ": " + strerror(errno) + ")";
            return Outcome::Failed;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            if (error == EWOULDBLOCK)
                message = HeldMessage(fd, "instance");
            else
                warning = "Cannot lock the instance (" + path + ": " + strerror(error) + ")";
            close(fd);
            return error == EWOULDBLOCK ? Outcome::Held : Outcome::Failed;
        }
        // Still the file of that name? Its owner removes it as it ends.
        struct stat opened {
        }, named{};
        if (fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            L().instance = fd;
            L().instancePath = path;
            return Outcome::Taken;
        }
        close(fd);
    }
    warning = "Cannot lock the instance (" + path + " keeps changing)";
    return Outcome::Failed;
}

}  // namespace

bool TakeInstanceLocks(std::string& message, std::string& warning) {
    std::string directoryWarning, instanceWarning;
    if (LockInstance(message, instanceWarning) == Outcome::Held) return false;
    if (LockDirectory(message, directoryWarning) == Outcome::Held) return false;
    warning = instanceWarning.empty() ? directoryWarning : instanceWarning;
    return true;
}

void ReleaseInstanceLocks() {
    Locks& l = L();
    // Unlinked while still locked: a server waiting on the old file sees
    // that the name has moved on and opens it afresh.
    if (l.instance >= 0) {
        unlink(l.instancePath.c_str());
        close(l.instance);
        l.instance = -1;
    }
    if (l.directory >= 0) {
        close(l.directory);
        l.directory = -1;
    }
}

}  // namespace bx
