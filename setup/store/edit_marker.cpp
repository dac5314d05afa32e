#include "setup/store/edit_marker.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/tasks/directory_instance.h"

namespace bx::setup {
namespace {

int g_marker = -1;  // user-interface thread only

int OpenDirectory(const std::string& directory) {
    return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

void MarkLocalEditing() {
    if (g_marker >= 0) return;
    g_marker = OpenDirectory(".");
    // Shared: any number of Setups may edit; the mark only makes them known.
    if (g_marker >= 0 && flock(g_marker, LOCK_SH | LOCK_NB) != 0) {
        close(g_marker);
        g_marker = -1;
    }
}

void UnmarkLocalEditing() {
    if (g_marker >= 0) close(g_marker);
    g_marker = -1;
}

std::optional<long> OtherLocalEditor(const std::string& directory) {
    int fd = OpenDirectory(directory);
    if (fd < 0) return std::nullopt;
    std::optional<long> other;
    // Our own mark would answer too: it is set aside for the question.
    bool own = g_marker >= 0;
    if (own) flock(g_marker, LOCK_UN);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        other = FlockHolder(fd).value_or(0);
    } else {
        flock(fd, LOCK_UN);
    }
    close(fd);
    if (own) flock(g_marker, LOCK_SH | LOCK_NB);
    return other;
}

}  // namespace bx::setup
