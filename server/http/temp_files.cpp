// Temporary file names: an 8-character counter shared by every session,
// "00000000.tmp" upwards, in the working directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>

#include "server/http/cgi.h"
#include "server/http/cgi_parts.h"

namespace bx {

namespace {

constexpr std::string_view InitialCounter = "00000000";
constexpr std::string_view TempSuffix = ".tmp";
// Existing names skipped by one NewTempName before it gives the next name anyway.
constexpr int TempNameAttempts = 1000;
// Exclusive creations tried by CreateTempFile before it gives up.
constexpr int TempCreateAttempts = 100;

std::mutex counterLock;
std::string counter(InitialCounter);

bool NameExists(const std::string& name) {
    struct stat info;
    return lstat(name.c_str(), &info) == 0;  // a dangling link counts too
}

}  // namespace

std::string AdvanceTempCounter(std::string& value) {
    std::string current = value;
    for (size_t i = value.size(); i-- > 0;) {
        char& c = value[i];
        if (c == '9') {
            c = 'A';
            return current;
        }
        if (c != 'Z') {
            ++c;
            return current;
        }
        c = '0';  // carry to the left; dropped past the first character
    }
    return current;
}

std::string NewTempName() {
    std::string name;
    for (int attempt = 0; attempt < TempNameAttempts; ++attempt) {
        {
            std::lock_guard<std::mutex> guard(counterLock);
            name = AdvanceTempCounter(counter);
        }
        name += TempSuffix;
        if (!NameExists(name)) break;
    }
    return name;
}

FileHandle CreateTempFile(std::string& name) {
    for (int attempt = 0; attempt < TempCreateAttempts; ++attempt) {
        std::string candidate = NewTempName();
        // Never follows or reuses an existing entry; private to the server.
        int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) break;  // the directory refuses every name
    }
    return NoFile;
}

void ResetTempCounter() {
    std::lock_guard<std::mutex> guard(counterLock);
    counter = InitialCounter;
}

}  // namespace bx
