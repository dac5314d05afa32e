/*
 * Passes the outcome of a reload between processes in a one-line file: a time, a space, "accepted"
 * or "refused", and after a refusal the reason. The writer renames a finished temporary file over
 * the old one, so a reader finds one complete line or the other. The reader checks type and owner
 * before parsing, and malformed text gives nullopt.
 */
#include "common/tasks/reload_status.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/tasks/named_event.h"

namespace bx {
namespace {

constexpr size_t StatusCapacity = 4096;
constexpr std::string_view Accepted = "accepted";
constexpr std::string_view Refused = "refused";

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        // write may take only part of the text, so the loop goes on with the rest.
        ssize_t n = write(fd, text.data(), text.size());
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool WriteReloadStatus(const ReloadStatus& status) {
    std::string path = InstanceFilePath(ReloadStatusName);
    // A name of its own each time: a fixed one could be taken by another user.
    std::string temporary = path + ".XXXXXX";
    std::string text = std::to_string(status.readAtMs) + " " + std::string(status.accepted ? Accepted : Refused);
    // Cut to 2048 bytes so that the whole line fits in the 4096 the reader takes.
    if (!status.accepted) text += " " + status.reason.substr(0, StatusCapacity / 2);
    text += "\n";
    // Replaces the X characters in place, so temporary then holds the real name that rename and
    // unlink need.
    int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return false;
    bool ok = WriteAll(fd, text);
    // close stands first so that it runs even after a failed write; its own failure also keeps the
    // file from being renamed into place.
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

std::optional<ReloadStatus> ReadReloadStatus(uid_t serverUser) {
    int fd = open(InstanceFilePath(ReloadStatusName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // Checked on the open descriptor, so the file examined is the one read, even if the name is
    // replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != serverUser) {
        close(fd);
        return std::nullopt;
    }
    std::string text(StatusCapacity, '\0');
    ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();

    ReloadStatus status;
    size_t pos = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
        status.readAtMs = status.readAtMs * 10 + static_cast<uint64_t>(text[pos++] - '0');
    // The time needs at least one digit and a space after it. In "81234 refused bad port" pos
    // stops at 5, and the reason becomes "bad port".
    if (pos == 0 || pos >= text.size() || text[pos] != ' ') return std::nullopt;
    std::string_view rest = std::string_view(text).substr(pos + 1);
    if (rest == Accepted) {
        status.accepted = true;
    } else if (rest.substr(0, Refused.size()) == Refused) {
        rest.remove_prefix(Refused.size());
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        status.reason = std::string(rest);
    } else {
        return std::nullopt;
    }
    return status;
}

void RemoveReloadStatus() {
    // Never another user's file of that name (root could remove it).
    std::string path = InstanceFilePath(ReloadStatusName);
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && info.st_uid == geteuid()) unlink(path.c_str());
}

}  // namespace bx
