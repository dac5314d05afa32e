#include "server/core/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/net/unique_fd.h"
#include "common/tasks/directory_instance.h"
#include "common/tasks/name_owner.h"
#include "common/tasks/named_event.h"

namespace bx {
namespace {

constexpr std::string_view InstanceLockName = "\\SEM32\\BRAMBLEX\\LOCK";
// A lock file unlinked by its owner between our open and our lock is
// opened again; more than this many times means something odd is going on.
constexpr int LockAttempts = 5;

struct Locks {
    UniqueFd directory;
    UniqueFd instance;
    std::string instancePath;
};

Locks& HeldLocks() {
    static Locks* locks = new Locks;  // held until _exit
    return *locks;
}

std::string HeldMessage(int fd, std::string_view what) {
    std::optional<long> pid = FlockHolder(fd);
    return "Another Bramblex server (pid " + (pid ? std::to_string(*pid) : std::string("unknown")) +
           ") is running for this " + std::string(what);
}

enum class Outcome { Taken, Held, Failed };

// Open, lock and check one lock file. A file that is not the owner's (or
// root's own, which root hands over) is refused, never used: its owner
// could hold it against every later start.
Outcome LockFile(const std::string& path, std::string_view what, const LockOwner& owner, UniqueFd& lock,
                 std::string& message, std::string& warning) {
    const std::string cannot = "Cannot lock the " + std::string(what) + " (" + path + ": ";
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!fd.Valid()) {
            int error = errno;
            std::optional<uid_t> holder = NameOwner(path);
            if (holder && *holder != owner.uid) {
                message = ForeignNameMessage("The lock file " + path, *holder);
                return Outcome::Held;
            }
            warning = cannot + strerror(error) + ")";
            return Outcome::Failed;
        }
        struct stat opened {};
        if (fstat(fd.Get(), &opened) == 0 && opened.st_uid != owner.uid && opened.st_uid == 0 && geteuid() == 0)
            // Made just now (or left) by root for a server that runs as another user,
            // who must be able to use it again, and to remove it at the end.
            if (fchown(fd.Get(), owner.uid, owner.gid) == 0) opened.st_uid = owner.uid;
        if (opened.st_uid != owner.uid || !S_ISREG(opened.st_mode)) {
            message = opened.st_uid != owner.uid ? ForeignNameMessage("The lock file " + path, opened.st_uid)
                                                 : "The lock file " + path + " is not a regular file";
            return Outcome::Held;
        }
        if ((opened.st_mode & 077) != 0) (void)fchmod(fd.Get(), 0600);  // a file of an older version
        if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            if (error == EWOULDBLOCK)
                message = HeldMessage(fd.Get(), what);
            else
                warning = cannot + strerror(error) + ")";
            return error == EWOULDBLOCK ? Outcome::Held : Outcome::Failed;
        }
        // Still the file of that name? The instance's owner removes it as it ends.
        struct stat named {};
        if (stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            lock = std::move(fd);
            return Outcome::Taken;
        }
    }
    warning = cannot + "keeps changing)";
    return Outcome::Failed;
}

}  // namespace

bool TakeInstanceLocks(const LockOwner& owner, std::string& message, std::string& warning) {
    std::string directoryWarning, instanceWarning;
    Locks& l = HeldLocks();
    l.instancePath = InstanceFilePath(InstanceLockName);
    if (LockFile(l.instancePath, "instance", owner, l.instance, message, instanceWarning) == Outcome::Held)
        return false;
    // In the directory rather than on it: whoever may read a directory may
    // lock it. The file stays when the server ends, as the log files do.
    char* directory = getcwd(nullptr, 0);  // named in full in the messages
    std::string directoryLock = directory != nullptr
                                    ? std::string(directory) + "/" + std::string(DirectoryLockFileName)
                                    : std::string(DirectoryLockFileName);
    free(directory);
    if (LockFile(directoryLock, "directory", owner, l.directory, message, directoryWarning) == Outcome::Held) {
        ReleaseInstanceLocks();
        return false;
    }
    // Setup, editing this directory's file, reads whom to tell of it here.
    if (l.directory.Valid()) WriteDirectoryInstance(l.directory.Get());
    warning = instanceWarning.empty() ? directoryWarning : instanceWarning;
    return true;
}

void ReleaseInstanceLocks() {
    Locks& l = HeldLocks();
    // Unlinked while still locked: a server waiting on the old file sees
    // that the name has moved on and opens it afresh.
    if (l.instance.Valid()) {
        unlink(l.instancePath.c_str());
        l.instance.Reset();
    }
    l.directory.Reset();
}

}  // namespace bx
