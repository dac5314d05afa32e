// The program's header section and the temporary-name counter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/http/cgi_parts.h"

namespace bx {
namespace {

// One program output cut into reads, with the result expected from parsing it. The same bytes
// appear under different cuts, because a line end may fall across two reads.
struct SectionCase {
    const char* name;
    std::vector<std::string> reads;
    std::string header;  // bytes that went to the header section
    bool done;           // ended by its empty line (else by the end of the output)
    std::vector<std::string> lines;
    int status;
};

TEST(CGIHeader, EndsAtTheFirstEmptyLineWhereverReadsSplit) {
    const std::vector<SectionCase> cases = {
        {"one read", {"A: 1\r\n\r\nbody"}, "A: 1\r\n\r\n", true, {"A: 1"}, 200},
        {"end split after CR", {"A: 1\r", "\n\r\nbody"}, "A: 1\r\n\r\n", true, {"A: 1"}, 200},
        {"end split after CR LF CR", {"A: 1\r\n\r", "\nbody"}, "A: 1\r\n\r\n", true, {"A: 1"}, 200},
        {"byte by byte", {"A", ":", "\r", "\n", "\r", "\n", "b"}, "A:\r\n\r\n", true, {"A:"}, 200},
        {"LF alone ends lines", {"A: 1\nB: 2\n\nbody"}, "A: 1\nB: 2\n\n", true, {"A: 1", "B: 2"}, 200},
        {"LF then CR LF", {"A: 1\n\r\nbody"}, "A: 1\n\r\n", true, {"A: 1"}, 200},
        {"empty line first: no header", {"\r\nA: 1\r\n\r\n"}, "\r\n", true, {}, 200},
        {"nothing", {}, "", false, {}, 200},
        {"cut mid-line", {"A: 1"}, "A: 1", false, {"A: 1"}, 200},
        {"no header fields dropped",
         {"Line one\r\n: x\r\nA b: c\r\nOk: 1\r\n\r\n"},
         "Line one\r\n: x\r\nA b: c\r\nOk: 1\r\n\r\n",
         true,
         {"Ok: 1"},
         200},
        {"control byte in a value dropped",
         {"A: x\ry\nB: \x1b[2J\nC: t\tu\n\n"},
         "A: x\ry\nB: \x1b[2J\nC: t\tu\n\n",
         true,
         {"C: t\tu"},
         200},
        {"own framing not forwarded",
         {"Content-Length: 9\nTransfer-Encoding: gzip\nconnection: close\nX: 1\n\n"},
         "Content-Length: 9\nTransfer-Encoding: gzip\nconnection: close\nX: 1\n\n",
         true,
         {"X: 1"},
         200},
        {"status", {"Status: 404 Not Here\nX: 1\n\n"}, "Status: 404 Not Here\nX: 1\n\n", true, {"X: 1"}, 404},
        {"location", {"Location: /a\n\n"}, "Location: /a\n\n", true, {"Location: /a"}, 302},
        {"status wins over location",
         {"Location: /a\nStatus: 301\n\n"},
         "Location: /a\nStatus: 301\n\n",
         true,
         {"Location: /a"},
         301},
        {"bad status ignored",
         {"Status: 99x\nStatus: 100 Continue\n\n"},
         "Status: 99x\nStatus: 100 Continue\n\n",
         true,
         {},
         200},
    };
    for (const SectionCase& c : cases) {
        CGIHeader header;
        std::string taken;
        // Feed returns how many bytes of a read belong to the header section, so taken leaves the
        // body out. With the reads "A: 1\r\n\r" and "\nbody" it takes 7 bytes and then 1.
        for (const std::string& read : c.reads) taken += read.substr(0, header.Feed(read));
        EXPECT_EQ(taken, c.header) << c.name;
        EXPECT_EQ(header.Done(), c.done) << c.name;
        // Done is checked before End, since it tells whether the empty line was seen. End then
        // completes a line that the output cut off: "A: 1" without a line end still appears in
        // Lines.
        header.End();
        EXPECT_EQ(header.Lines(), c.lines) << c.name;
        EXPECT_EQ(header.Status(), c.status) << c.name;
    }
}

// A reason given by the program is kept. Without one, 200 takes the text passed to StatusLine and
// 404 the standard phrase, while 418 gets an empty reason with the space before it still in place.
TEST(CGIHeader, StatusLineTakesTheProgramsReasonOrAStandardOne) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "HTTP/1.1 200 Document follows"},         {"Status: 200\n\n", "HTTP/1.1 200 Document follows"},
        {"Status: 200 Fine\n\n", "HTTP/1.1 200 Fine"}, {"Status: 404\n\n", "HTTP/1.1 404 Not Found"},
        {"Status: 418\n\n", "HTTP/1.1 418 "},          {"Location: /x\n\n", "HTTP/1.1 302 Found"},
    };
    for (const auto& [output, line] : cases) {
        CGIHeader header;
        header.Feed(output);
        header.End();
        EXPECT_EQ(header.StatusLine("Document follows"), line) << output;
    }
}

TEST(CGIHeader, EndsAtItsLimitAndTakesNothingAfterTheSection) {
    CGIHeader header;
    // "A\r\n\r\n" is 5 bytes, so "xyz" is left for the body. Once the section has ended, a further
    // Feed takes nothing, even if it holds another empty line.
    EXPECT_EQ(header.Feed("A\r\n\r\nxyz"), 5u);
    EXPECT_EQ(header.Feed("\r\n\r\n"), 0u);
    CGIHeader endless;
    // There is no line end in this output, so only the limit can end the section. Done then
    // reports true although no empty line came.
    std::string output(CGIHeaderLimit + 100, 'x');
    EXPECT_EQ(endless.Feed(output), CGIHeaderLimit);
    EXPECT_TRUE(endless.Done());
}

// Each character runs 0 to 9 and then A to Z. In "0000Z9ZZ" the two last Z turn to 0 and carry,
// and the 9 becomes A, which gives "0000ZA00". A carry out of the first character is lost, so the
// highest value wraps to zeros.
TEST(TempCounter, StepsThroughDigitsThenLettersWithCarry) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"00000000", "00000001"}, {"00000009", "0000000A"}, {"0000000Y", "0000000Z"}, {"0000000Z", "00000010"},
        {"000000ZZ", "00000100"}, {"0000Z9ZZ", "0000ZA00"}, {"ZZZZZZZZ", "00000000"},
    };
    for (const auto& [before, after] : cases) {
        std::string counter = before;
        // The return value is the counter before the step; the argument itself moves on.
        EXPECT_EQ(AdvanceTempCounter(counter), before);
        EXPECT_EQ(counter, after) << before;
    }
}

}  // namespace
}  // namespace bx
