#pragma once
// Files that static answers send, kept open (or in memory) between requests
// with what their answer's head says about them. An entry is trusted for
// FileCacheRecheckNs; after that one stat of its name tells whether the name
// still leads to the same file, unchanged. A later settings snapshot empties
// the cache (MIME types may have changed); a request that still holds an
// earlier one is answered without it.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/files/files.h"

namespace bx {

class MimeTable;

inline constexpr size_t FileCacheShards = 16;
// 1024 files in all: a site's working set, not the whole tree; a miss costs
// only what an answer without the cache costs.
inline constexpr size_t FileCacheEntriesPerShard = 64;
// 64 descriptors in all, taken from the same limit as the connections.
inline constexpr size_t FileCacheDescriptorsPerShard = 4;
// Files up to this size are kept in memory and sent with the head in one
// write; larger ones are sent from the kept descriptor.
inline constexpr uint64_t FileCacheSmallFile = 64 * 1024;
inline constexpr uint64_t FileCacheBytesPerShard = 1024 * 1024;  // 16 MiB in all
inline constexpr int64_t FileCacheRecheckNs = 1000000000;        // one stat per name per second

// What tells one file, or one content of it, from another.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;  // moves with a change of mode or owner too
    bool operator==(const FileIdentity&) const = default;
};

// A regular file as it was when opened; nothing but the check time changes after.
struct CachedFile {
    CachedFile() = default;
    CachedFile(const CachedFile&) = delete;
    CachedFile& operator=(const CachedFile&) = delete;
    ~CachedFile();

    bool BytesKept() const { return file == NoFile; }
    uint64_t Size() const { return identity.size; }

    uint64_t serial = 0;  // the settings snapshot it was made for
    FileIdentity identity;
    FileHandle file = NoFile;  // larger files: the descriptor they are sent from
    std::string bytes;         // small files: the whole content
    std::string lastModified;  // the modification time as the URL translation gives it
    std::string typeLine;      // "Content-Type: ..." or empty when the extension has none
    std::string modifiedLine;  // "Last-Modified: ..."
    std::string lengthLine;    // "Content-Length: N"
    mutable std::atomic<int64_t> checkedNs{0};  // when its name last led to it
};
using CachedFilePtr = std::shared_ptr<const CachedFile>;

class FileCache {
public:
    // The regular file by that name, when it is what the URL translation has
    // just found (size and modification time). nullptr when the file cannot
    // be opened, is not a regular file, changed while it was read, differs
    // from what the translation found, or the request's snapshot is an
    // earlier one: the caller then answers as it would without the cache.
    CachedFilePtr Find(uint64_t serial, const MimeTable& mime, const std::string& name, uint64_t size,
                       std::string_view lastModified, int64_t nowNs);
    // What Find would answer when it needs to open nothing: the entry that
    // is kept for name and still valid (at most one stat), else nullptr.
    CachedFilePtr Kept(uint64_t serial, const std::string& name, uint64_t size, std::string_view lastModified,
                       int64_t nowNs);
    // The settings snapshot with this serial is in force: what was kept for
    // an earlier one goes now. False when serial is an earlier one.
    bool Renew(uint64_t serial);
    void Clear();

    size_t Entries();
    size_t Descriptors();
    uint64_t Bytes();

private:
    struct Entry {
        CachedFilePtr file;
        uint64_t lastUse = 0;
    };
    struct Shard {
        std::mutex lock;
        std::unordered_map<std::string, Entry> entries;
        size_t descriptors = 0;
        uint64_t bytes = 0;
        uint64_t uses = 0;
    };

    Shard& ShardFor(const std::string& name);
    // The shard's entry for name when it still holds what the translation found.
    static CachedFilePtr Valid(Shard& shard, uint64_t serial, const std::string& name, uint64_t size,
                               std::string_view lastModified, int64_t nowNs);
    // One figure summed over the shards, each read under its lock.
    template <typename Count>
    Count Total(Count (*of)(const Shard&));
    void Store(Shard& shard, const std::string& name, const CachedFilePtr& fresh);
    static void Remove(Shard& shard, std::unordered_map<std::string, Entry>::iterator it);
    // Frees room for fresh: entries, descriptors and bytes under their bounds.
    static void MakeRoom(Shard& shard, const CachedFile& fresh);

    std::array<Shard, FileCacheShards> shards_;
    std::mutex serialLock_;
    std::atomic<uint64_t> serial_{0};
};

// Opens name for the cache; nullptr when it cannot be opened, is not a
// regular file or a small one could not be read whole.
CachedFilePtr LoadCachedFile(const std::string& name, const MimeTable& mime, uint64_t serial, int64_t nowNs);

// The cache the server's static answers share.
FileCache& StaticFileCache();
// A monotonic clock good to a few milliseconds, cheap enough for every request.
int64_t CoarseMonotonicNs();

}  // namespace bx
