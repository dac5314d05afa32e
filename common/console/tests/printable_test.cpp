/*
 * Runs a table of inputs through PrintableText and compares the exact results, naming the case
 * when one fails. The cases cover control bytes, kept and broken UTF-8 and inputs at and above the
 * length limit.
 */
#include <gtest/gtest.h>

#include "common/console/printable.h"

namespace bx {
namespace {

TEST(PrintableText, TextFromElsewhereCanNeitherForgeLinesNorControlTheTerminal) {
    // Escaping the backslash keeps the output unambiguous: a literal \x41 in the input cannot pass
    // for an escaped byte.
    struct Case {
        const char* name;
        std::string text, shown;
        size_t limit;
    } cases[] = {
        {"plain", "line 3: bad value", "line 3: bad value", 200},
        {"escape sequences", "\x1b]0;title\x07\x1b[2J", "\\x1B]0;title\\x07\\x1B[2J", 200},
        {"line breaks", "a\r\nb", "a\\x0D\\x0Ab", 200},
        {"backslash escaped too", "a\\x41", "a\\x5Cx41", 200},
        {"DEL and NUL", std::string("\x7f\0", 2), "\\x7F\\x00", 200},
        {"UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC", 200},
        {"C1 control as UTF-8", "\xC2\x9B" "2J", "\\xC2\\x9B2J", 200},
        {"broken UTF-8", "\xE2\x82", "\\xE2\\x82", 200},
        {"cut at the limit", "abcdef", "abc...", 3},
        {"exactly the limit", "abc", "abc", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(PrintableText(c.text, c.limit), c.shown) << c.name;
}

}  // namespace
}  // namespace bx
