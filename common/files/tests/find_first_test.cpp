/*
 * Checks FindFirst on a directory that SetUp fills with files, dot files, a subdirectory, FIFOs
 * and symbolic links. The tests go from exact names to wildcards, then to patterns relative to the
 * working directory, and last to the fields of the returned entry. The FIFOs and dot files are
 * there to be passed over, so a pattern that matches nothing else must find nothing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/files/files.h"
#include "common/time/datetime.h"

namespace bx {
namespace {

class FindFirstTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bxfind-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The names are created out of order on purpose: in byte order 'B' (0x42) comes before 'a'
        // (0x61), so B.txt is first whatever order the directory lists them in.
        for (const char* name : {"b.txt", "a.txt", "B.txt", "page.html", ".hidden", ".hidden.txt"}) {
            FileHandle h = OpenAtEnd(Path(name));
            ASSERT_NE(h, NoFile);
            WriteString(h, "12345");
            CloseFile(h);
        }
        ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
        ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
        // The only name that "aa*" matches, so that pattern shows a FIFO is skipped in a wildcard
        // search too.
        ASSERT_EQ(mkfifo(Path("aa.fifo").c_str(), 0600), 0);
        // A relative target is resolved from the link's own directory, so both links work from any
        // working directory.
        ASSERT_EQ(symlink("a.txt", Path("link").c_str()), 0);
        ASSERT_EQ(symlink("pipe", Path("pipelink").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// Links are judged by their target but reported under their own name: "link" leads to a file and
// is found, "pipelink" leads to a FIFO and is not. A trailing slash is dropped from the reported
// name and is accepted for a directory only.
TEST_F(FindFirstTest, FindsFilesAndDirectoriesOnly) {
    struct Case {
        const char* name;
        const char* found;  // nullptr: not found
    } cases[] = {
        {"a.txt", "a.txt"}, {"sub", "sub"},        {"sub/", "sub"},      {"link", "link"},    {"missing", nullptr},
        {"pipe", nullptr},  {"pipelink", nullptr}, {".hidden", nullptr}, {"a.txt/", nullptr},
    };
    for (const Case& c : cases) {
        DirEntry entry;
        bool found = FindFirst(Path(c.name), entry);
        EXPECT_EQ(found, c.found != nullptr) << c.name;
        // A null c.found must not reach the string comparison; the line before has already
        // reported any mismatch.
        if (found && c.found) {
            EXPECT_EQ(entry.name, c.found) << c.name;
        }
    }
}

// Of several matches the lowest in byte order wins, so "*" gives B.txt. "*hidden*" finds nothing
// because a wildcard does not match names that start with a dot.
TEST_F(FindFirstTest, WildcardsMatchCaseSensitivelyInByteOrder) {
    struct Case {
        const char* pattern;
        const char* found;
    } cases[] = {
        {"*.txt", "B.txt"},    {"?.txt", "B.txt"},        {"a*", "a.txt"},   {"[*", nullptr},
        {"*.HTML", nullptr},   {"p*e.html", "page.html"}, {"*", "B.txt"},    {"su?", "sub"},
        {"*hidden*", nullptr}, {"aa*", nullptr},          {"pip?", nullptr}, {"*.t?t", "B.txt"},
    };
    for (const Case& c : cases) {
        DirEntry entry;
        bool found = FindFirst(Path(c.pattern), entry);
        EXPECT_EQ(found, c.found != nullptr) << c.pattern;
        if (found && c.found) {
            EXPECT_EQ(entry.name, c.found) << c.pattern;
        }
    }
}

TEST_F(FindFirstTest, RelativePatternsSearchTheWorkingDirectory) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    DirEntry entry;
    EXPECT_TRUE(FindFirst("pa*", entry));
    EXPECT_EQ(entry.name, "page.html");
    EXPECT_TRUE(FindFirst("sub", entry));
    // The working directory is shared by the whole process, so later tests need it restored; the
    // EXPECTs above do not return early.
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(FindFirstTest, EntryDescribesTheFile) {
    DirEntry file;
    ASSERT_TRUE(FindFirst(Path("a.txt"), file));
    EXPECT_FALSE(file.directory);
    EXPECT_EQ(file.size, 5u);
    struct stat info {};
    ASSERT_EQ(stat(Path("a.txt").c_str(), &info), 0);
    EXPECT_EQ(file.mtime, info.st_mtime);
    uint16_t fdate = 0, ftime = 0;
    // Packing the same mtime here keeps the expected values independent of when and in which time
    // zone the test runs.
    PackFileTime(info.st_mtime, fdate, ftime);
    EXPECT_EQ(file.fdate, fdate);
    EXPECT_EQ(file.ftime, ftime);

    DirEntry directory;
    ASSERT_TRUE(FindFirst(Path("sub"), directory));
    EXPECT_TRUE(directory.directory);
    // stat gives directories a size that depends on the file system; the entry reports 0 instead.
    EXPECT_EQ(directory.size, 0u);
}

}  // namespace
}  // namespace bx
