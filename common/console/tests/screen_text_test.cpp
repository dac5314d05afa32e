/*
 * Checks the two filters with tables of plain, control and malformed input. The screen cases go
 * through a helper that walks a whole text and counts its steps, so output and column count are
 * both compared. The log cases also check how many input bytes were taken, and that text is cut
 * only between whole characters.
 */
#include <gtest/gtest.h>

#include "common/console/screen_text.h"

namespace bx {
namespace {

// The displayable form of a text and the number of columns it fills.
std::pair<std::string, size_t> Screen(std::string_view text) {
    std::string out;
    size_t characters = 0;
    // Each call handles one character, so the number of calls is the number of columns: C3 A9
    // counts once, the malformed C0 AF twice.
    for (size_t pos = 0; pos < text.size(); ++characters) pos = AppendScreenCharacter(text, pos, out);
    return {out, characters};
}

TEST(ScreenText, ControlSequencesFromClientsNeverReachTheTerminal) {
    // Malformed sequences are replaced byte by byte, so ED A0 80 gives three marks, but a C1
    // control such as C2 9B gives a single one.
    struct Case {
        const char* name;
        std::string text, shown;
        size_t columns;
    } cases[] = {
        {"plain", "GET / HTTP/1.1", "GET / HTTP/1.1", 14},
        {"escape sequence", "a\x1b[2Jb", "a?[2Jb", 6},
        {"bell, CR, LF, DEL", "\a\r\n\x7f", "????", 4},
        {"tab is a blank", "a\tb", "a b", 3},
        {"NUL", std::string("a\0b", 3), "a?b", 3},
        {"UTF-8 kept whole", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         8},
        {"C1 CSI as UTF-8",
         "\xC2\x9B"
         "2J",
         "?2J", 3},
        {"raw 8-bit CSI",
         "\x9b"
         "2J",
         "?2J", 3},
        {"overlong", "\xC0\xAF", "??", 2},
        {"surrogate", "\xED\xA0\x80", "???", 3},
        {"truncated sequence", "\xE2\x82", "??", 2},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????", 4},
    };
    for (const Case& c : cases) {
        auto [shown, columns] = Screen(c.text);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_EQ(columns, c.columns) << c.name;
    }
}

TEST(LogText, ControlBytesAndMalformedUTF8BecomeHexEscapes) {
    // Only the broken byte is escaped: when C3 is followed by a parenthesis, the parenthesis is
    // still kept as text.
    struct Case {
        const char* name;
        std::string text;
        bool quoted;
        std::string logged;
    } cases[] = {
        {"plain", "GET / HTTP/1.1", false, "GET / HTTP/1.1"},
        {"CR LF and ESC", "a\r\nb\x1b[2J", false, "a\\x0D\\x0Ab\\x1B[2J"},
        {"tab, NUL, DEL", std::string("\t\0\x7f", 3), false, "\\x09\\x00\\x7F"},
        {"UTF-8 kept", "caf\xC3\xA9 \xF0\x9F\x98\x80", false, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"malformed bytes", "\xFF\xC3(\xE2\x82", false, "\\xFF\\xC3(\\xE2\\x82"},
        {"C1 control as UTF-8",
         "\xC2\x9B"
         "2J",
         false, "\\xC2\\x9B2J"},
        {"quotes and backslashes kept unquoted", "\"a\\b\"", false, "\"a\\b\""},
        {"quotes and backslashes escaped in a quoted field", "\"a\\b\"", true, "\\\"a\\\\b\\\""},
    };
    for (const Case& c : cases) {
        std::string out;
        // With room for 1000 bytes nothing is cut, so the whole input must be reported as taken.
        EXPECT_EQ(AppendLogText(c.text, out, 1000, c.quoted), c.text.size()) << c.name;
        EXPECT_EQ(out, c.logged) << c.name;
    }
}

TEST(LogText, CutsBeforeACharacterThatDoesNotFitWhole) {
    std::string out = "ab";
    // The "c" makes 3 bytes, and the escape for 1B needs 4 more, which exceeds 5. The loop stops
    // there, although the C3 A9 behind it would still fit.
    EXPECT_EQ(AppendLogText("c\x1b\xC3\xA9", out, 5), 1u);
    EXPECT_EQ(out, "abc");
    out.clear();
    // C3 A9 fills 2 bytes and the escape for 01 would make 6, so only 2 input bytes are taken.
    EXPECT_EQ(AppendLogText("\xC3\xA9\x01", out, 5), 2u);
    EXPECT_EQ(out, "\xC3\xA9");
}

}  // namespace
}  // namespace bx
