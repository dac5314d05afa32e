#include "server/http/file_cache.h"

#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>

#include "common/files/open_file.h"
#include "common/time/datetime.h"
#include "server/content/mime.h"

namespace bx {

namespace {

int64_t Nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

FileIdentity IdentityOf(const struct stat& status) {
    FileIdentity id;
    id.device = status.st_dev;
    id.inode = status.st_ino;
    id.size = static_cast<uint64_t>(status.st_size);
    id.mtimeNs = Nanoseconds(status.st_mtim);
    id.ctimeNs = Nanoseconds(status.st_ctim);
    return id;
}

// Reads count bytes from offset 0; false when the file ends sooner or a read fails.
bool ReadWhole(int file, std::string& bytes, size_t count) {
    bytes.resize(count);
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(file, bytes.data() + got, count - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CachedFile::~CachedFile() { CloseFile(file); }

int64_t CoarseMonotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return Nanoseconds(now);
}

CachedFilePtr LoadCachedFile(const std::string& name, const MimeTable& mime, uint64_t serial, int64_t nowNs) {
    struct stat status {};
    int file = OpenNonBlockingThenBlock(name.c_str(), O_RDONLY, 0, &status);
    if (file < 0) return nullptr;
    auto loaded = std::make_shared<CachedFile>();
    loaded->file = file;  // closed with the entry on every path below
    if (!S_ISREG(status.st_mode)) return nullptr;
    loaded->serial = serial;
    loaded->identity = IdentityOf(status);
    if (loaded->Size() <= FileCacheSmallFile) {
        if (!ReadWhole(file, loaded->bytes, static_cast<size_t>(loaded->Size()))) return nullptr;
        CloseFile(loaded->file);
        loaded->file = NoFile;
    }
    // The same text as the translation's, so that the two can be compared.
    uint16_t fdate = 0, ftime = 0;
    PackFileTime(status.st_mtime, fdate, ftime);
    loaded->lastModified = FileTimeToHTTPDate(fdate, ftime);
    loaded->modifiedLine = "Last-Modified: " + loaded->lastModified;
    const std::string_view type = LookupMIMEType(mime, name);
    if (!type.empty()) loaded->typeLine = "Content-Type: " + std::string(type);
    loaded->lengthLine = "Content-Length: " + std::to_string(loaded->Size());
    loaded->checkedNs.store(nowNs, std::memory_order_relaxed);
    return loaded;
}

FileCache::Shard& FileCache::ShardFor(const std::string& name) {
    return shards_[std::hash<std::string>{}(name) % FileCacheShards];
}

bool FileCache::Renew(uint64_t serial) {
    uint64_t current = serial_.load(std::memory_order_acquire);
    if (serial == current) return true;
    if (serial < current) return false;
    std::lock_guard<std::mutex> guard(serialLock_);
    if (serial < serial_.load(std::memory_order_relaxed)) return false;
    if (serial == serial_.load(std::memory_order_relaxed)) return true;
    // The number first: an entry for the old snapshot stored after this is
    // refused by Store, one stored before is removed by Clear.
    serial_.store(serial, std::memory_order_release);
    Clear();
    return true;
}

CachedFilePtr FileCache::Valid(Shard& shard, uint64_t serial, const std::string& name, uint64_t size,
                               std::string_view lastModified, int64_t nowNs) {
    CachedFilePtr found;
    {
        std::lock_guard<std::mutex> guard(shard.lock);
        auto it = shard.entries.find(name);
        if (it != shard.entries.end()) {
            found = it->second.file;
            it->second.lastUse = ++shard.uses;
        }
    }
    // What the translation saw on disk must be what the entry holds; when it
    // is not, the file has changed and is opened again at once.
    if (found && found->serial == serial && found->Size() == size && found->lastModified == lastModified) {
        int64_t checked = found->checkedNs.load(std::memory_order_relaxed);
        if (nowNs - checked < FileCacheRecheckNs) return found;
        // One thread checks the name; the others keep using the entry meanwhile.
        if (!found->checkedNs.compare_exchange_strong(checked, nowNs, std::memory_order_relaxed)) return found;
        struct stat status {};
        if (::stat(name.c_str(), &status) == 0 && IdentityOf(status) == found->identity) return found;
        // Changed: the entry goes now, so that nobody trusts it on the strength of this check.
        std::lock_guard<std::mutex> guard(shard.lock);
        auto it = shard.entries.find(name);
        if (it != shard.entries.end() && it->second.file == found) Remove(shard, it);
    }
    return nullptr;  // found (when it was the last holder) closes outside the lock
}

CachedFilePtr FileCache::Kept(uint64_t serial, const std::string& name, uint64_t size, std::string_view lastModified,
                              int64_t nowNs) {
    if (!Renew(serial)) return nullptr;
    return Valid(ShardFor(name), serial, name, size, lastModified, nowNs);
}

CachedFilePtr FileCache::Find(uint64_t serial, const MimeTable& mime, const std::string& name, uint64_t size,
                              std::string_view lastModified, int64_t nowNs) {
    if (!Renew(serial)) return nullptr;
    Shard& shard = ShardFor(name);
    if (CachedFilePtr found = Valid(shard, serial, name, size, lastModified, nowNs)) return found;
    CachedFilePtr fresh = LoadCachedFile(name, mime, serial, nowNs);
    Store(shard, name, fresh);
    if (!fresh || fresh->Size() != size || fresh->lastModified != lastModified) return nullptr;
    return fresh;
}

void FileCache::Store(Shard& shard, const std::string& name, const CachedFilePtr& fresh) {
    CachedFilePtr dropped;  // closed outside the lock
    std::lock_guard<std::mutex> guard(shard.lock);
    auto it = shard.entries.find(name);
    if (it != shard.entries.end()) {
        dropped = it->second.file;
        Remove(shard, it);
    }
    if (!fresh || fresh->serial != serial_.load(std::memory_order_acquire)) return;
    MakeRoom(shard, *fresh);
    shard.entries.emplace(name, Entry{fresh, ++shard.uses});
    if (fresh->BytesKept())
        shard.bytes += fresh->Size();
    else
        ++shard.descriptors;
}

void FileCache::Remove(Shard& shard, std::unordered_map<std::string, Entry>::iterator it) {
    const CachedFile& file = *it->second.file;
    if (file.BytesKept())
        shard.bytes -= file.Size();
    else
        --shard.descriptors;
    shard.entries.erase(it);
}

void FileCache::MakeRoom(Shard& shard, const CachedFile& fresh) {
    // The least recently used entry of the kind that is short; at most
    // FileCacheEntriesPerShard entries to look through.
    auto evictOldest = [&shard](auto counts) {
        auto oldest = shard.entries.end();
        for (auto it = shard.entries.begin(); it != shard.entries.end(); ++it)
            if (counts(*it->second.file) && (oldest == shard.entries.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        if (oldest == shard.entries.end()) return false;
        Remove(shard, oldest);
        return true;
    };
    while (shard.entries.size() >= FileCacheEntriesPerShard && evictOldest([](const CachedFile&) { return true; })) {
    }
    if (fresh.BytesKept()) {
        while (shard.bytes + fresh.Size() > FileCacheBytesPerShard &&
               evictOldest([](const CachedFile& f) { return f.BytesKept(); })) {
        }
    } else {
        while (shard.descriptors >= FileCacheDescriptorsPerShard &&
               evictOldest([](const CachedFile& f) { return !f.BytesKept(); })) {
        }
    }
}

void FileCache::Clear() {
    for (Shard& shard : shards_) {
        std::unordered_map<std::string, Entry> dropped;  // closed outside the lock
        std::lock_guard<std::mutex> guard(shard.lock);
        dropped.swap(shard.entries);
        shard.descriptors = 0;
        shard.bytes = 0;
    }
}

template <typename Count>
Count FileCache::Total(Count (*of)(const Shard&)) {
    Count count = 0;
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> guard(shard.lock);
        count += of(shard);
    }
    return count;
}

size_t FileCache::Entries() {
    return Total<size_t>([](const Shard& shard) { return shard.entries.size(); });
}

size_t FileCache::Descriptors() {
    return Total<size_t>([](const Shard& shard) { return shard.descriptors; });
}

uint64_t FileCache::Bytes() {
    return Total<uint64_t>([](const Shard& shard) { return shard.bytes; });
}

FileCache& StaticFileCache() {
    static FileCache* cache = new FileCache;  // used until the process ends
    return *cache;
}

}  // namespace bx
