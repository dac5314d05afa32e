/*
 * Checks that the length of a UTF-8 sequence at a position is reported as 1 to 4, or 0 when the
 * bytes there are not well formed.
 */
#include <gtest/gtest.h>

#include "common/config/item_table.h"

namespace bx {
namespace {

struct SequenceCase {
    const char* name;
    std::string text;
    size_t pos, length;
};

// Byte E9 announces three bytes, but the '.' after it is no continuation, so the result is 0. ED
// A0 80 would be U+D800 and F4 90 80 80 U+110000, both outside what UTF-8 may encode. A position
// at the end gives 0 too.
TEST(UTF8Sequence, TellsWellFormedSequencesFromStrayBytes) {
    const std::vector<SequenceCase> cases = {
        {"ascii", "a", 0, 1},
        {"two bytes", "\xC3\xA9", 0, 2},
        {"three bytes", "\xE2\x82\xAC", 0, 3},
        {"four bytes", "\xF0\x9F\x98\x80", 0, 4},
        {"latin-1 e acute before a dot", "caf\xE9.log", 3, 0},
        {"stray continuation", "\xA9", 0, 0},
        {"cut at the end", "\xE2\x82", 0, 0},
        {"overlong two", "\xC0\xAF", 0, 0},
        {"overlong three", "\xE0\x80\xAF", 0, 0},
        {"surrogate", "\xED\xA0\x80", 0, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"last code point", "\xF4\x8F\xBF\xBF", 0, 4},
        {"lead byte F5", "\xF5\x80\x80\x80", 0, 0},
        {"past the end", "a", 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(UTF8SequenceLength(c.text, c.pos), c.length) << c.name;
}

}  // namespace
}  // namespace bx
