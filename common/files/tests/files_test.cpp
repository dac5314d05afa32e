/*
 * Checks the file helpers against real files in a temporary directory made for each fixture test
 * and removed after it. Put writes through OpenAtEnd and WriteRaw, and Content reads back through
 * OpenOldFile and ReadRaw, so the fixture itself leans on the functions under test. The last test
 * needs no directory and looks at the program's own location.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/files/files.h"

namespace bx {
namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array and is copied
        // to dir_ only afterwards.
        char pattern[] = "/tmp/bxfiles-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Appends rather than replaces: a second Put to the same name adds to the file. A failed
    // ASSERT leaves only this helper, and the test goes on.
    void Put(const std::string& name, std::string_view content) {
        FileHandle h = OpenAtEnd(Path(name));
        ASSERT_NE(h, NoFile);
        ASSERT_TRUE(WriteRaw(h, content.data(), content.size()));
        CloseFile(h);
    }
    std::string Content(const std::string& name) {
        FileHandle h = OpenOldFile(Path(name), false);
        // A marker instead of an empty string keeps a missing file apart from an empty one.
        if (h == NoFile) return "<missing>";
        std::string all;
        // Seven bytes force several reads even for short files: the 13 bytes of "first\nsecond\n"
        // arrive as 7 and 6.
        char block[7];
        long n;
        while ((n = ReadRaw(h, block, sizeof block)) > 0) all.append(block, static_cast<size_t>(n));
        CloseFile(h);
        return all;
    }
    std::string dir_;
};

using FileOperations = TempDir;

TEST_F(FileOperations, OpenAtEndCreatesAndThenAppends) {
    Put("log", "first\n");
    EXPECT_EQ(Content("log"), "first\n");
    Put("log", "second\n");
    EXPECT_EQ(Content("log"), "first\nsecond\n");
}

TEST_F(FileOperations, NewFilesTakeTheUmask) {
    mode_t old = umask(027);
    Put("masked", "x");
    // The umask belongs to the whole process, so it is put back before any assertion can leave the
    // test.
    umask(old);
    struct stat info {};
    ASSERT_EQ(stat(Path("masked").c_str(), &info), 0);
    // For example, a requested mode of 0666 under umask 027 becomes 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(FileOperations, CreateNewFileRefusesAnExistingFile) {
    FileHandle h = CreateNewFile(Path("new"));
    ASSERT_NE(h, NoFile);
    CloseFile(h);
    EXPECT_EQ(CreateNewFile(Path("new")), NoFile);
}

TEST_F(FileOperations, OpenOldFileNeverCreatesNorHangsOnAFifo) {
    EXPECT_EQ(OpenOldFile(Path("missing"), false), NoFile);
    EXPECT_EQ(OpenOldFile(Path("missing"), true), NoFile);
    EXPECT_FALSE(FileExists(Path("missing")));
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    // No writer: a blocking open would wait for ever.
    FileHandle h = OpenOldFile(Path("fifo"), false);
    ASSERT_NE(h, NoFile);
    // The open must not wait, yet the handle it returns must block again on later reads.
    EXPECT_EQ(fcntl(h, F_GETFL) & O_NONBLOCK, 0);
    CloseFile(h);
}

TEST_F(FileOperations, EveryDescriptorIsCloseOnExec) {
    Put("a", "x");
    FileHandle handles[] = {OpenOldFile(Path("a"), false), OpenOldFile(Path("a"), true), OpenAtEnd(Path("a")),
                            CreateNewFile(Path("b"))};
    for (FileHandle h : handles) {
        ASSERT_NE(h, NoFile);
        EXPECT_NE(fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
        CloseFile(h);
    }
}

TEST_F(FileOperations, FileExistsIgnoresOneTrailingSeparator) {
    ASSERT_EQ(mkdir(Path("data").c_str(), 0755), 0);
    Put("file", "x");
    // A backslash is an ordinary name character to the system, so "data\\" is found only if
    // FileExists strips it as it does a slash.
    const char* present[] = {"data", "data/", "data\\", "file"};
    for (const char* name : present) EXPECT_TRUE(FileExists(Path(name))) << name;
    EXPECT_FALSE(FileExists(Path("nothing/")));
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    // The FIFO is there, but only regular files and directories count as existing.
    EXPECT_FALSE(FileExists(Path("fifo")));
}

TEST_F(FileOperations, WritesAndDelete) {
    FileHandle h = OpenAtEnd(Path("w"));
    ASSERT_NE(h, NoFile);
    // The view is 12 bytes long with a NUL at index 4, and only the "text" before it may be
    // written.
    EXPECT_TRUE(WriteString(h, std::string_view("text\0ignored", 12)));
    EXPECT_TRUE(WriteEOL(h));
    EXPECT_TRUE(WriteNumber(h, 0));
    EXPECT_TRUE(WriteString(h, " "));
    // The largest 64-bit unsigned value, next to 0 above, covers both ends of the number range.
    EXPECT_TRUE(WriteNumber(h, 18446744073709551615ull));
    CloseFile(h);
    EXPECT_EQ(Content("w"), "text\r\n0 18446744073709551615");
    DeleteFile(Path("w"));
    EXPECT_FALSE(FileExists(Path("w")));
    DeleteFile(Path("w"));  // a second delete is harmless
}

TEST_F(FileOperations, AppendFileCopiesAllAndCreatesTheTarget) {
    // 204,817 bytes, an odd number, so a copy in blocks of any even size must end with a short
    // one.
    std::string big(200 * 1024 + 17, 'q');
    Put("source", big);
    EXPECT_TRUE(AppendFile(Path("source"), Path("target")));
    EXPECT_EQ(Content("target"), big);
    Put("other", "head;");
    EXPECT_TRUE(AppendFile(Path("source"), Path("other")));
    EXPECT_EQ(Content("other"), "head;" + big);
    EXPECT_FALSE(AppendFile(Path("missing"), Path("target2")));
    // The source has to be opened before the target, or a failed copy would leave an empty file
    // behind.
    EXPECT_FALSE(FileExists(Path("target2")));
    // A file appended to itself would grow for ever.
    EXPECT_FALSE(AppendFile(Path("source"), Path("source")));
    EXPECT_EQ(Content("source").size(), big.size());
}

TEST(ProgramDirectory, IsTheDirectoryOfThisTest) {
    std::string dir = ProgramDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(FileExists(dir));
    // Without a trailing slash, callers can add "/" and a name.
    EXPECT_NE(dir.back(), '/');
}

}  // namespace
}  // namespace bx
