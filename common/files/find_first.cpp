#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/files/files.h"
#include "common/files/open_file.h"
#include "common/time/datetime.h"

namespace bx {

namespace {

// "*" any run, "?" one byte; case-sensitive.
bool Matches(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Regular files and directories only, links followed.
bool Describe(const std::string& path, std::string_view name, DirEntry& entry) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return false;
    entry.directory = S_ISDIR(info.st_mode);
    entry.mtime = info.st_mtime;
    PackFileTime(info.st_mtime, entry.fdate, entry.ftime);
    entry.size = entry.directory ? 0 : static_cast<uint64_t>(info.st_size);
    entry.name = std::string(name);
    return true;
}

std::vector<std::string> MatchingNames(const std::string& directory, std::string_view pattern) {
    std::vector<std::string> names;
    int fd = OpenWithRetry(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return names;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return names;
    }
    while (dirent* item = readdir(dir)) {
        std::string_view name = item->d_name;
        if (!name.empty() && name[0] != '.' && Matches(pattern, name)) names.emplace_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());  // byte order: a repeatable first match
    return names;
}

}  // namespace

bool FindFirst(const std::string& pattern, DirEntry& entry) {
    // The last component, trailing slashes aside ("dir/" names "dir").
    size_t end = pattern.find_last_not_of('/');
    if (end == std::string::npos) return false;
    size_t slash = pattern.rfind('/', end);
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string_view last = std::string_view(pattern).substr(start, end + 1 - start);
    if (last[0] == '.') return false;  // hidden

    if (last.find_first_of("*?") == std::string_view::npos || end + 1 != pattern.size()) {
        return Describe(pattern, last, entry);
    }
    std::string prefix = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    for (const std::string& name : MatchingNames(prefix.empty() ? "." : prefix, last)) {
        if (Describe(prefix + name, name, entry)) return true;
    }
    return false;
}

}  // namespace bx
