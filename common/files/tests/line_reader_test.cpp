/*
 * Checks how LineReader splits a file into lines, cuts long ones and tells the end of the input
 * from a read error. Lines writes the content to a temporary file, reads it back until ReadLine
 * returns false, and checks that a further call also fails and that Failed stays false. The last
 * test reaches the error path by reading a directory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/files/files.h"

namespace bx {
namespace {

// All lines of a file's content, read with the given capacity.
std::vector<std::string> Lines(const std::string& content, size_t capacity) {
    char name[] = "/tmp/bxlines-XXXXXX";
    int fd = mkstemp(name);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(WriteRaw(fd, content.data(), content.size()));
    close(fd);
    FileHandle h = OpenOldFile(name, false);
    EXPECT_NE(h, NoFile);
    LineReader reader(h);
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line, capacity)) lines.push_back(line);
    EXPECT_FALSE(reader.ReadLine(line, capacity));  // stays at its end
    EXPECT_FALSE(reader.Failed());
    CloseFile(h);
    unlink(name);
    return lines;
}

using V = std::vector<std::string>;

// A capacity keeps one byte less: with 5, "abcdefghij" becomes "abcd", and the rest up to its LF
// is skipped so that "xy" comes next. With 4, three bytes would end inside the two-byte character
// after "ab", so only "ab" stays. Capacity 0 still consumes the line and yields an empty one.
TEST(LineReader, LinesEndAtLineFeedAndLoseEveryCarriageReturn) {
    struct Case {
        const char* name;
        std::string content;
        size_t capacity;
        V lines;
    } cases[] = {
        {"empty file", "", 512, {}},
        {"last line without LF", "one\ntwo", 512, {"one", "two"}},
        {"CR LF", "one\r\ntwo\r\n", 512, {"one", "two"}},
        {"CR inside", "o\rne\n", 512, {"one"}},
        {"empty lines", "\n\r\n\n", 512, {"", "", ""}},
        {"long line cut, next starts after its LF", "abcdefghij\nxy\n", 5, {"abcd", "xy"}},
        {"exactly fits", "abcd\n", 5, {"abcd"}},
        {"cut never splits UTF-8", "ab\xC3\xA9z\n", 4, {"ab"}},
        {"capacity zero", "abc\n", 0, {""}},
        {"line of CR only", "\r", 512, {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lines(c.content, c.capacity), c.lines) << c.name;
}

TEST(LineReader, LinesAcrossBufferRefills) {
    std::string content;
    V expected;
    // The 0 to 36 added letters vary the line length, so buffer ends fall at different places in a
    // line, also between CR and LF; the whole is about 57,000 bytes.
    for (int i = 0; i < 2000; ++i) {
        expected.push_back("line " + std::to_string(i) + std::string(i % 37, 'x'));
        content += expected.back() + "\r\n";
    }
    EXPECT_EQ(Lines(content, 512), expected);
}

// A directory opens but cannot be read: no line, and the reader says it failed.
TEST(LineReader, ReadFailureIsToldApartFromTheEnd) {
    char name[] = "/tmp/bxlines-dir-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    // Opening a directory for reading succeeds; the error comes only with the first read.
    FileHandle h = OpenOldFile(name, false);
    ASSERT_NE(h, NoFile);
    LineReader reader(h);
    std::string line;
    EXPECT_FALSE(reader.ReadLine(line, 512));
    EXPECT_TRUE(reader.Failed());
    CloseFile(h);
    rmdir(name);
}

}  // namespace
}  // namespace bx
