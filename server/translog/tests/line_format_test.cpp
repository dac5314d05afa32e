/*
 * Checks the pure formatting helpers and the status line copy, with no log file or context
 * involved. Limits are computed from LogLineCapacity and from the length of an empty formatted
 * line, so the tests follow if the capacity or the prefix changes.
 */
#include <gtest/gtest.h>

#include <regex>

#include "server/translog/translog_internal.h"

namespace bx {
namespace {

TEST(LogLineFormat, TimestampIdTwoBlanksText) {
    std::string line = FormatLogLine("*******", "Transaction logging started or restarted");
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \*{7}  Transaction logging started or restarted)")))
        << line;
}

TEST(LogLineFormat, LongLinesAreCutAtTheLineCapacity) {
    const size_t limit = LogLineCapacity - 1;
    const size_t prefix = FormatLogLine("id", "").size();
    // Exactly full, then one byte over, then far over: all three end at the same size.
    EXPECT_EQ(FormatLogLine("id", std::string(limit - prefix, 'x')).size(), limit);
    EXPECT_EQ(FormatLogLine("id", std::string(limit - prefix + 1, 'x')).size(), limit);
    EXPECT_EQ(FormatLogLine("id", std::string(5000, 'x')).size(), limit);
}

TEST(LogLineFormat, CutNeverSplitsAUtf8Sequence) {
    const size_t limit = LogLineCapacity - 1;
    const size_t prefix = FormatLogLine("id", "").size();
    // The two-byte "é" would straddle the limit.
    std::string text = std::string(limit - prefix - 1, 'x') + "\xC3\xA9";
    // The x's end at limit - 1 and the two bytes of the letter reach limit + 1. A plain cut at the
    // limit would keep only its first byte, so the whole letter goes.
    std::string line = FormatLogLine("id", text);
    EXPECT_EQ(line.size(), limit - 1);
    EXPECT_EQ(line.back(), 'x');
    // The sign after the "a" takes three bytes, four in all: with room for three it is dropped
    // whole, with room for four it stays.
    EXPECT_EQ(CutText("a\xE2\x82\xAC", 3), "a");
    EXPECT_EQ(CutText("a\xE2\x82\xAC", 4), "a\xE2\x82\xAC");
}

TEST(SessionLabel, RightAlignedInSevenColumns) {
    struct Case {
        int socket;
        const char* label;
    } cases[] = {
        {5, "      5"}, {1234567, "1234567"}, {12345678, "*345678"}, {-1, "     -1"}, {0, "      0"},
    };
    // A number too wide for seven columns keeps its last six digits behind a star: 12345678
    // becomes *345678.
    for (const Case& c : cases) EXPECT_EQ(SessionLabel(c.socket), c.label) << c.socket;
}

TEST(TemporaryLogName, DotOnlyCountsInTheLastComponent) {
    struct Case {
        const char* name;
        const char* temporary;
    } cases[] = {
        {"server.log", "server.$$$"},
        {"Server.LOG", "Server.$$$"},
        {"/var/log/bramblex.log", "/var/log/bramblex.$$$"},
        {"server", "server.$$$"},
        {"logs.d/server", "logs.d/server.$$$"},
        {"./server", "./server.$$$"},
        {"a.b.c", "a.b.$$$"},
        {"old.$$$", "old.$$$.$$$"},  // never its own temporary file
    };
    for (const Case& c : cases) EXPECT_EQ(TemporaryLogName(c.name), c.temporary) << c.name;
}

TEST(StatusLine, TextOverwritesTheCopyWithinEightyColumns) {
    // The copy is shared by the whole process and may have been written already, so its state is
    // read first and the check of the dot depends on it.
    std::string before = StatusLineCopy();
    ASSERT_EQ(before.size(), StatusLineWidth);
    UpdateStatusLine(69, "0 clients");
    std::string copy = StatusLineCopy();
    if (before[0] == ' ') {
        EXPECT_EQ(copy[0], '.');  // marks the first redraw
    }
    EXPECT_EQ(copy.substr(69, 9), "0 clients");
    UpdateStatusLine(0, "Bramblex 2.0");
    EXPECT_EQ(StatusLineCopy().substr(0, 12), "Bramblex 2.0");
    // From column 75 only 80 - 75 = 5 characters fit.
    UpdateStatusLine(75, "1234567890");
    copy = StatusLineCopy();
    EXPECT_EQ(copy.size(), StatusLineWidth);
    EXPECT_EQ(copy.substr(75), "12345");
    // Column 80 is the first one outside. Both calls must return before the remaining width is
    // computed, since 80 - 500 would wrap around in unsigned arithmetic.
    UpdateStatusLine(80, "beyond");
    UpdateStatusLine(500, "beyond");
    EXPECT_EQ(StatusLineCopy(), copy);
}

}  // namespace
}  // namespace bx
