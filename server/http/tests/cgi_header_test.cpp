// The header-section splitter and the temporary-name counter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/http/cgi_parts.h"

namespace bx {
namespace {

struct SplitCase {
    const char* name;
    std::vector<std::string> reads;
    std::string header;  // bytes that went to the header section
    bool done;
    std::string completion;  // what closes a section cut short
};

TEST(CGIHeaderSplitter, EndsAtFirstCRLFCRLFWhereverReadsSplit) {
    const std::vector<SplitCase> cases = {
        {"one read", {"A: 1\r\n\r\nbody"}, "A: 1\r\n\r\n", true, ""},
        {"end split after CR", {"A: 1\r", "\n\r\nbody"}, "A: 1\r\n\r\n", true, ""},
        {"end split after CR LF", {"A: 1\r\n", "\r\nbody"}, "A: 1\r\n\r\n", true, ""},
        {"end split after CR LF CR", {"A: 1\r\n\r", "\nbody"}, "A: 1\r\n\r\n", true, ""},
        {"byte by byte", {"A", ":", "\r", "\n", "\r", "\n", "b"}, "A:\r\n\r\n", true, ""},
        {"LF alone is no line end", {"A: 1\n\nbody"}, "A: 1\n\nbody", false, "\r\n\r\n"},
        {"CR CR LF CR LF", {"A\r\r\n\r\nb"}, "A\r\r\n\r\n", true, ""},
        {"CR LF CR CR LF CR LF", {"A\r\n\r\r\n\r\nb"}, "A\r\n\r\r\n\r\n", true, ""},
        {"empty line first does not end it", {"\r\nA: 1\r\n\r\nb"}, "\r\nA: 1\r\n\r\n", true, ""},
        {"nothing", {}, "", false, "\r\n"},
        {"cut mid-line", {"A: 1"}, "A: 1", false, "\r\n\r\n"},
        {"cut after CR", {"A: 1\r"}, "A: 1\r", false, "\n\r\n"},
        {"cut after line end", {"A: 1\r\n"}, "A: 1\r\n", false, "\r\n"},
        {"cut after CR LF CR", {"A: 1\r\n\r"}, "A: 1\r\n\r", false, "\n"},
    };
    for (const SplitCase& c : cases) {
        CGIHeaderSplitter splitter;
        std::string header;
        for (const std::string& read : c.reads) {
            size_t n = splitter.Feed(read);
            header += read.substr(0, n);
        }
        EXPECT_EQ(header, c.header) << c.name;
        EXPECT_EQ(splitter.Done(), c.done) << c.name;
        EXPECT_EQ(std::string(splitter.Completion()), c.completion) << c.name;
    }
}

TEST(CGIHeaderSplitter, TakesNothingAfterTheSection) {
    CGIHeaderSplitter splitter;
    EXPECT_EQ(splitter.Feed("A\r\n\r\nxyz"), 5u);
    EXPECT_EQ(splitter.Feed("\r\n\r\n"), 0u);
}

TEST(TempCounter, StepsThroughDigitsThenLettersWithCarry) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"00000000", "00000001"}, {"00000009", "0000000A"}, {"0000000Y", "0000000Z"}, {"0000000Z", "00000010"},
        {"000000ZZ", "00000100"}, {"0000Z9ZZ", "0000ZA00"}, {"ZZZZZZZZ", "00000000"},
    };
    for (const auto& [before, after] : cases) {
        std::string counter = before;
        EXPECT_EQ(AdvanceTempCounter(counter), before);
        EXPECT_EQ(counter, after) << before;
    }
}

}  // namespace
}  // namespace bx
