// The open-file cache against files in a temporary directory, with the
// clock passed in: when an entry is trusted, when its name is checked again,
// what it may hold, and many threads at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "common/files/files.h"
#include "common/time/datetime.h"
#include "server/content/mime.h"
#include "server/http/file_cache.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

// The tests drive one cache through Find, which first asks Translate for the size and date the
// path shows at that moment and then hands both to the cache with a clock value in nanoseconds.
// Because the clock is an argument, an entry ages by arithmetic and no test has to sleep. A hit is
// recognised by getting the same pointer back, a refusal by getting an empty one. The fixture's
// serial is the settings snapshot a request works under, and raising it empties the cache.
constexpr int64_t Second = 1000000000;

class FileCacheTest : public ::testing::Test {
public:
    // Public because the change functions in ChangesOnDisk call Write through a FileCacheTest
    // reference, which protected access from a derived test would not allow.
    fs::path dir;
    MimeTable mime;
    FileCache cache;
    uint64_t serial = 1;

    void SetUp() override {
        char pattern[] = "/tmp/bx-file-cache-test-XXXXXX";
        dir = ::mkdtemp(pattern);
        mime.types = {"text/html"};
        mime.extensions = {{"HTML", 0}};
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Write(const std::string& name, const std::string& content) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }
    // What the URL translation would say about the file now.
    struct Seen {
        uint64_t size = 0;
        std::string lastModified;
    };
    static Seen Translate(const std::string& path) {
        DirEntry entry;
        Seen seen;
        if (FindFirst(path, entry)) {
            seen.size = entry.size;
            seen.lastModified = FileTimeToHTTPDate(entry.fdate, entry.ftime);
        }
        return seen;
    }
    CachedFilePtr Find(const std::string& path, int64_t now) {
        Seen seen = Translate(path);
        return cache.Find(serial, mime, path, seen.size, seen.lastModified, now);
    }
    // Content comes from memory or through the entry's descriptor. pread takes its own offset and
    // leaves the descriptor's position alone, so threads that share one entry can read it at the
    // same time.
    static std::string Body(const CachedFile& file) {
        if (file.BytesKept()) return file.bytes;
        std::string bytes(file.Size(), '\0');
        EXPECT_EQ(::pread(file.file, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        return bytes;
    }
};

TEST_F(FileCacheTest, HoldsWhatTheAnswerSends) {
    const std::string big(FileCacheSmallFile + 1, 'x');
    struct Case {
        const char* name;
        std::string content;
        bool bytesKept;
        const char* typeLine;
    } cases[] = {
        {"page.html", "<p>hello</p>", true, "Content-Type: text/html"},
        {"empty.html", "", true, "Content-Type: text/html"},
        {"limit.bin", std::string(FileCacheSmallFile, 'l'), true, ""},
        {"big.bin", big, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write(c.name, c.content);
        CachedFilePtr file = Find(path, Second);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->BytesKept(), c.bytesKept);
        EXPECT_EQ(Body(*file), c.content);
        EXPECT_EQ(file->typeLine, c.typeLine);
        EXPECT_EQ(file->lengthLine, "Content-Length: " + std::to_string(c.content.size()));
        EXPECT_EQ(file->modifiedLine, "Last-Modified: " + Translate(path).lastModified);
        EXPECT_EQ(Find(path, Second + 1), file) << "a second request is a hit";
    }
}

TEST_F(FileCacheTest, NothingButRegularFiles) {
    fs::create_directory(dir / "folder");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a cache
    // that opened it that way would hang the test.
    std::string fifo = (dir / "pipe.html").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {(dir / "folder").string(), fifo, (dir / "missing.html").string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(cache.Find(serial, mime, path, 0, "", Second));
    }
    EXPECT_EQ(cache.Entries(), 0u);
    EXPECT_EQ(cache.Descriptors(), 0u);
}

// A change the translation sees is taken at once; one only a stat sees is
// taken after FileCacheRecheckNs; nothing is checked before.
TEST_F(FileCacheTest, ChangesOnDisk) {
    // seenAtOnce tells whether the size or date from Translate differs after the change; gone
    // tells whether the file can no longer be served one second on.
    struct Case {
        const char* name;
        std::function<void(const std::string& path, FileCacheTest& test)> change;
        bool seenAtOnce;
        bool gone;
    } cases[] = {
        {"new size", [](const std::string& p, FileCacheTest& t) { t.Write(fs::path(p).filename(), "longer text"); },
         true, false},
        {"same size, older time",
         [](const std::string& p, FileCacheTest& t) {
             // "other" is as long as "first", five bytes, so the size stays the same and the
             // modification time set below, back in 2001, gives the change away.
             t.Write(fs::path(p).filename(), "other");
             struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
             ::utimensat(AT_FDCWD, p.c_str(), times, 0);
         },
         true, false},
        {"same size and time, renamed over",
         [](const std::string& p, FileCacheTest& t) {
             // The replacement takes over the times of the file it displaces and has its size, so
             // Translate reports nothing new. Only a stat of the name can tell the two files
             // apart.
             struct stat before {};
             ::stat(p.c_str(), &before);
             std::string next = t.Write("next.tmp", "other");
             struct timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, next.c_str(), times, 0);
             fs::rename(next, p);
         },
         false, false},
        {"made unreadable", [](const std::string& p, FileCacheTest&) { ::chmod(p.c_str(), 0); }, false, geteuid() != 0},
        {"deleted", [](const std::string& p, FileCacheTest&) { fs::remove(p); }, true, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("file" + std::to_string(++round) + ".html", "first");
        // Rounds start ten seconds apart. The first starts at 10 s, looks again at 10.5 s while
        // the entry is trusted, and at 11 s, when the check falls due.
        const int64_t start = round * 10 * Second;
        CachedFilePtr before = Find(path, start);
        ASSERT_TRUE(before);
        c.change(path, *this);
        CachedFilePtr soon = Find(path, start + Second / 2);
        if (c.seenAtOnce) {
            EXPECT_NE(soon, before);
        } else {
            EXPECT_EQ(soon, before) << "trusted within the second";
        }
        CachedFilePtr later = Find(path, start + Second);
        if (c.gone) {
            EXPECT_FALSE(later);
        } else {
            ASSERT_TRUE(later);
            EXPECT_NE(later, before);
        }
    }
}

TEST_F(FileCacheTest, TranslationDisagreeingIsNoHit) {
    std::string path = Write("a.html", "content");
    Seen seen = Translate(path);
    EXPECT_FALSE(cache.Find(serial, mime, path, seen.size + 1, seen.lastModified, Second));
    EXPECT_FALSE(cache.Find(serial, mime, path, seen.size, "Thu, 01 Jan 1981 00:00:00 GMT", Second));
    EXPECT_TRUE(cache.Find(serial, mime, path, seen.size, seen.lastModified, Second));
}

TEST_F(FileCacheTest, LaterSnapshotEmptiesEarlierIsServedWithout) {
    std::string path = Write("big.bin", std::string(FileCacheSmallFile * 2, 'b'));
    ASSERT_TRUE(Find(path, Second));
    EXPECT_EQ(cache.Descriptors(), 1u);
    serial = 2;
    // The clock has not moved, so the new serial alone causes the renewal.
    CachedFilePtr renewed = Find(path, Second);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->serial, 2u);
    EXPECT_EQ(cache.Entries(), 1u);
    serial = 1;
    // Serial 1 is now behind the cache: the request gets nothing and the entry made for serial 2
    // stays.
    EXPECT_FALSE(Find(path, Second));
    EXPECT_EQ(cache.Entries(), 1u);
    EXPECT_FALSE(cache.Renew(1));
    EXPECT_TRUE(cache.Renew(3));  // a reload puts a later one in force before any request
    EXPECT_EQ(cache.Entries(), 0u);
    EXPECT_EQ(cache.Descriptors(), 0u);
}

// Far more files than places: entries, descriptors and kept bytes stay
// within their bounds, and every answer is still right.
TEST_F(FileCacheTest, Bounded) {
    const std::string small(FileCacheSmallFile, 's');
    const std::string large(FileCacheSmallFile + 1, 'L');
    std::string smallPath = Write("small.bin", small);
    std::string largePath = Write("large.bin", large);
    // Twice as many names as places, made as hard links so that two files on disk are enough.
    // Every third name is a large file, which needs a descriptor; the others use up the byte
    // allowance.
    const size_t links = FileCacheShards * FileCacheEntriesPerShard * 2;
    for (size_t i = 0; i < links; ++i) {
        bool isLarge = i % 3 == 0;
        std::string link = (dir / ("link" + std::to_string(i))).string();
        ASSERT_EQ(::link(isLarge ? largePath.c_str() : smallPath.c_str(), link.c_str()), 0);
        CachedFilePtr file = Find(link, Second);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->Size(), isLarge ? large.size() : small.size());
    }
    EXPECT_LE(cache.Entries(), FileCacheShards * FileCacheEntriesPerShard);
    EXPECT_LE(cache.Descriptors(), FileCacheShards * FileCacheDescriptorsPerShard);
    EXPECT_LE(cache.Bytes(), FileCacheShards * FileCacheBytesPerShard);
    // Without this a cache that kept nothing would pass the upper bounds.
    EXPECT_GT(cache.Entries(), 0u);
}

// Readers, a writer and a reload at once (for ThreadSanitizer): every
// answer is one whole version of the file.
TEST_F(FileCacheTest, ManyThreads) {
    // Two versions share a length, so a mix of both would show only in the bytes; the third is
    // large enough to be read through a descriptor.
    const std::vector<std::string> versions = {std::string(100, 'a'), std::string(100, 'b'),
                                               std::string(FileCacheSmallFile + 100, 'c')};
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) paths.push_back(Write("f" + std::to_string(i) + ".html", versions[0]));
    std::atomic<bool> stop{false};
    std::atomic<int64_t> clock{Second};
    std::atomic<uint64_t> snapshot{1};
    auto reader = [&] {
        for (int round = 0; round < 2000; ++round) {
            const std::string& path = paths[round % paths.size()];
            Seen seen = Translate(path);
            CachedFilePtr file = cache.Find(snapshot.load(), mime, path, seen.size, seen.lastModified, clock.load());
            // An empty result is allowed: the writer may replace the file between Translate and
            // Find, or the snapshot may move on after it was loaded.
            if (!file) continue;
            std::string body = Body(*file);
            bool whole = false;
            for (const std::string& v : versions) whole = whole || body == v;
            EXPECT_TRUE(whole);
        }
    };
    std::thread writer([&] {
        for (int round = 0; !stop; ++round) {
            // The version is written under another name and renamed into place, so a reader
            // opening the path meets a complete file. With 3 versions and 8 paths, 24 rounds give
            // each path each version.
            std::string next = Write("next.tmp", versions[round % versions.size()]);
            fs::rename(next, paths[round % paths.size()]);
            clock += Second / 4;
            if (round % 50 == 0) snapshot++;
        }
    });
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) readers.emplace_back(reader);
    for (auto& t : readers) t.join();
    // The writer runs until told to stop, so the readers are joined first, which also keeps the
    // files changing while they read.
    stop = true;
    writer.join();
}

}  // namespace
}  // namespace bx
