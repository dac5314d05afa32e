/*
 * Writes the one-line instance record into a directory's lock file and reads it back from another
 * process. The writer works through a descriptor that is already open; the reader opens the file
 * itself and accepts the text only while the kernel's lock table shows a flock on that file. A
 * record with a wrong prefix, no newline or an invalid name gives nullopt.
 */
#include "common/tasks/directory_instance.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>

#include "common/tasks/named_event.h"

namespace bx {
namespace {

constexpr std::string_view RecordPrefix = "instance=";
// A record is one short line; more is not a server's record.
constexpr size_t RecordCapacity = 512;

}  // namespace

std::string DirectoryInstanceRecord(std::string_view instance) {
    return std::string(RecordPrefix) + std::string(instance) + "\n";
}

bool WriteDirectoryInstance(int fd) {
    std::string record = DirectoryInstanceRecord(CurrentInstance());
    // Emptied first, so that a shorter record leaves no tail of a longer one. A reader that comes
    // between the two calls finds no bytes and returns nullopt.
    if (ftruncate(fd, 0) != 0) return false;
    return pwrite(fd, record.data(), record.size(), 0) == static_cast<ssize_t>(record.size());
}

std::optional<long> FlockHolder(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::nullopt;
    char wanted[64];
    // Spelled as /proc/locks spells it, with hexadecimal device numbers and a decimal inode, so
    // that plain text comparison is enough: device fe:00 with inode 5678 gives "fe:00:5678".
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

std::optional<std::string> RunningInstanceIn(const std::string& directory) {
    std::string path = directory + "/" + std::string(DirectoryLockFileName);
    // O_NONBLOCK keeps the open from hanging on a FIFO of this name, and O_NOFOLLOW refuses a
    // symbolic link.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Looked at, never locked: a lock taken here, however briefly, could
    // make a server starting at that moment refuse to start.
    std::optional<std::string> instance;
    struct stat st {};
    char text[RecordCapacity];
    // The checks run left to right and the first failure gives -1. A record left by a server that
    // has ended is ignored, as its flock ended with it.
    ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && FlockHolder(fd) ? pread(fd, text, sizeof text, 0) : -1;
    close(fd);
    if (n <= 0) return std::nullopt;
    std::string_view record(text, static_cast<size_t>(n));
    if (record.substr(0, RecordPrefix.size()) != RecordPrefix) return std::nullopt;
    record.remove_prefix(RecordPrefix.size());
    size_t end = record.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    record = record.substr(0, end);
    // An empty name is a valid answer, a server without an instance, and is returned as "" rather
    // than nullopt.
    if (!record.empty() && !ValidInstanceName(record)) return std::nullopt;
    return std::string(record);
}

}  // namespace bx
