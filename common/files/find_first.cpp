#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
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
    entry.name.assign(name);
    return true;
}

// The sorted names of a directory (hidden ones left out).
std::vector<std::string> ReadNames(const std::string& directory) {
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
        if (!name.empty() && name[0] != '.') names.emplace_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());  // byte order: a repeatable first match
    return names;
}

// Wildcard lookups (the custom 404 page on every miss) would otherwise read
// and sort a whole directory each time. A listing is kept per directory
// while the directory's modification time stays the same; a listing taken
// within ListingSettleNs of that time is not trusted, since a change in the
// same clock tick would not move it.
constexpr size_t MaxCachedListings = 32;
constexpr int64_t ListingSettleNs = 1000000000;

struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t mtimeNs = 0;
    uint64_t lastUse = 0;
    std::shared_ptr<const std::vector<std::string>> names;
};

struct ListingCache {
    std::mutex lock;
    std::map<std::string, Listing> byDirectory;
    uint64_t uses = 0;
};

ListingCache& Listings() {
    static ListingCache* cache = new ListingCache;  // used until the process ends
    return *cache;
}

int64_t Nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// nullptr when the directory would have to be read and mayRead is false.
std::shared_ptr<const std::vector<std::string>> DirectoryNames(const std::string& directory, bool mayRead) {
    static const auto* none = new std::shared_ptr<const std::vector<std::string>>(
        std::make_shared<const std::vector<std::string>>());  // used until the process ends
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return *none;
    const int64_t mtime = Nanoseconds(info.st_mtim);
    ListingCache& cache = Listings();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        auto it = cache.byDirectory.find(directory);
        if (it != cache.byDirectory.end() && it->second.device == info.st_dev && it->second.inode == info.st_ino &&
            it->second.mtimeNs == mtime) {
            it->second.lastUse = ++cache.uses;
            return it->second.names;
        }
    }
    if (!mayRead) return nullptr;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    auto names = std::make_shared<const std::vector<std::string>>(ReadNames(directory));
    if (Nanoseconds(now) - mtime < ListingSettleNs) return names;
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.byDirectory.size() >= MaxCachedListings && !cache.byDirectory.count(directory)) {
        auto oldest =
            std::min_element(cache.byDirectory.begin(), cache.byDirectory.end(),
                             [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
        cache.byDirectory.erase(oldest);
    }
    cache.byDirectory[directory] = Listing{info.st_dev, info.st_ino, mtime, ++cache.uses, names};
    return names;
}

// A thread that must not wait (the connection loop) asks for the same few
// names request after request: a regular file it found is trusted for
// RecentLookupNs before its name is looked up again. Only regular files are
// kept; a name not found, a directory or a wildcard is looked up each time.
constexpr int64_t RecentLookupNs = 1000000000;
constexpr size_t RecentLookupsPerThread = 256;

std::atomic<uint64_t> lookupGeneration{0};  // moved by ForgetRecentLookups

struct RecentLookup {
    DirEntry entry;
    int64_t checkedNs = 0;
};

struct RecentLookups {
    uint64_t generation = 0;
    std::unordered_map<std::string, RecentLookup> byName;
};

int64_t CoarseNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return Nanoseconds(now);
}

bool DescribeRecent(const std::string& path, std::string_view name, DirEntry& entry) {
    thread_local RecentLookups recent;
    const uint64_t generation = lookupGeneration.load(std::memory_order_acquire);
    if (recent.generation != generation) {
        recent.byName.clear();
        recent.generation = generation;
    }
    const int64_t now = CoarseNs();
    auto it = recent.byName.find(path);
    if (it != recent.byName.end() && now - it->second.checkedNs < RecentLookupNs) {
        entry = it->second.entry;  // kept without its name: an empty copy, no allocation
        entry.name.assign(name);
        return true;
    }
    if (!Describe(path, name, entry)) {
        if (it != recent.byName.end()) recent.byName.erase(it);
        return false;
    }
    if (entry.directory) return true;
    if (it == recent.byName.end()) {
        if (recent.byName.size() >= RecentLookupsPerThread) recent.byName.clear();
        it = recent.byName.try_emplace(path).first;
    }
    it->second.entry = DirEntry{false, entry.fdate, entry.ftime, entry.mtime, entry.size, {}};
    it->second.checkedNs = now;
    return true;
}

// found, or nothing: the directory would have to be read and mayRead is false.
std::optional<bool> Find(const std::string& pattern, DirEntry& entry, bool mayRead) {
    // The last component, trailing slashes aside ("dir/" names "dir").
    size_t end = pattern.find_last_not_of('/');
    if (end == std::string::npos) return false;
    size_t slash = pattern.rfind('/', end);
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string_view last = std::string_view(pattern).substr(start, end + 1 - start);
    if (last[0] == '.') return false;  // hidden

    if (last.find_first_of("*?") == std::string_view::npos || end + 1 != pattern.size()) {
        return mayRead ? Describe(pattern, last, entry) : DescribeRecent(pattern, last, entry);
    }
    // Kept by the thread: a lookup made for every 404 allocates nothing.
    thread_local std::string prefix, path;
    static const std::string* here = new std::string(".");  // used until the process ends
    prefix.assign(pattern, 0, slash == std::string::npos ? 0 : slash + 1);
    auto names = DirectoryNames(prefix.empty() ? *here : prefix, mayRead);
    if (!names) return std::nullopt;
    for (const std::string& name : *names) {
        if (!Matches(last, name)) continue;
        path.assign(prefix).append(name);
        if (Describe(path, name, entry)) return true;
    }
    return false;
}

}  // namespace

bool FindFirst(const std::string& pattern, DirEntry& entry) { return *Find(pattern, entry, true); }

std::optional<bool> FindFirstWithoutReading(const std::string& pattern, DirEntry& entry) {
    return Find(pattern, entry, false);
}

void ForgetRecentLookups() { lookupGeneration.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace bx
