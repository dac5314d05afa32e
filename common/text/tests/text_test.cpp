/*
 * Table-driven checks of the text helpers: ASCII case folding, hexadecimal, cutting UTF-8 and
 * little-endian numbers. The rows lean towards the edges, such as empty texts, characters just
 * outside a range and bytes above 0x7F. Where a conversion has an inverse, both directions are
 * checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/text/ascii_case.h"
#include "common/text/hex.h"
#include "common/text/little_endian.h"
#include "common/text/utf8_cut.h"

namespace bx {
namespace {

using namespace std::string_view_literals;

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string_view text, upper;
    } cases[] = {
        {"", ""},
        {"abc-XYZ_09", "ABC-XYZ_09"},
        {"@[`{", "@[`{"},                       // the bytes next to the letter ranges
        {"stra\xc3\x9f" "e", "STRA\xc3\x9f" "E"},  // UTF-8 stays as it is
        {"\xe1\xfa", "\xe1\xfa"},                // and so does Latin-1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AsciiUpperCopy(c.text), c.upper) << c.text;
        // Lowering the upper-case column gives a text that differs from the original only in
        // letter case, so the two must compare equal.
        std::string lower(c.upper);
        for (char& ch : lower) ch = AsciiLower(ch);
        EXPECT_TRUE(EqualsNoCase(lower, c.text)) << c.text;
    }
}

// The three results are for b against a: equal to it, at its start, anywhere in it. An empty b is
// found in every a, but equals only an empty one.
TEST(AsciiCase, Comparisons) {
    struct Case {
        std::string_view a, b;
        bool equal, startsWith, contains;
    } cases[] = {
        {"Content-Length", "content-length", true, true, true},
        {"Content-Length", "CONTENT", false, true, true},
        {"keep-alive, Upgrade", "upgrade", false, false, true},
        {"abc", "abcd", false, false, false},
        {"", "", true, true, true},
        {"x", "", false, true, true},
        {"\xc3\xa4", "\xc3\x84", false, false, false},  // no folding beyond ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(StartsWithNoCase(c.a, c.b), c.startsWith) << c.a << " / " << c.b;
        EXPECT_EQ(ContainsNoCase(c.a, c.b), c.contains) << c.a << " / " << c.b;
    }
}

TEST(Hex, DigitsBothWays) {
    struct Case {
        char digit;
        // '/' and ':' are the neighbours of '0' and '9', and G follows the last valid letter in
        // either case.
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'\0', -1}};
    for (const Case& c : cases) EXPECT_EQ(HexDigitValue(c.digit), c.value) << c.digit;
    std::string out;
    // 0x00 and 0x0F show that a byte keeps its leading zero.
    for (unsigned b : {0x00u, 0x0Fu, 0xA5u, 0xFFu}) AppendHexByte(static_cast<unsigned char>(b), out);
    EXPECT_EQ(out, "000FA5FF");
    EXPECT_EQ(HexEncode("\x01\xab"sv), "01AB");
    EXPECT_EQ(HexDecode("01ab"), std::string("\x01\xab"));
    // "0" fails for its odd length, "0x" because x is not a digit.
    EXPECT_EQ(HexDecode("0"), std::nullopt);
    EXPECT_EQ(HexDecode("0x"), std::nullopt);
    EXPECT_EQ(HexNumber(0), "0");
    EXPECT_EQ(HexNumber(0x1F40), "1F40");
}

// The limit counts bytes, not characters. With two three-byte sequences and a limit of 5, bytes 5
// and 4 are continuation bytes and byte 3 starts a sequence, so the cut falls at 3 and keeps the
// first whole.
TEST(UTF8Cut, NeverSplitsASequence) {
    struct Case {
        std::string_view text;
        size_t limit;
        std::string_view cut;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"a\xc3\xa4" "b", 2, "a"},             // inside a two-byte sequence
        {"a\xc3\xa4" "b", 3, "a\xc3\xa4"},     // right after it
        {"\xe2\x82\xac\xe2\x82\xac", 5, "\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80x", 3, ""},
        {"\x80\x80\x80\x80\x80", 3, ""},     // continuation bytes only
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CutUTF8(c.text, c.limit), c.cut) << c.text << " " << c.limit;
}

// The sv suffix keeps the zero bytes, where a plain literal would end at the first one. 0xFFFFFFFF
// also checks that bytes above 0x7F are read without sign extension.
TEST(LittleEndian, LowByteFirst) {
    struct Case {
        uint32_t value;
        std::string_view bytes;
    } cases[] = {
        {0, "\0\0\0\0"sv}, {80, "\x50\0\0\0"sv}, {0x12345678, "\x78\x56\x34\x12"sv}, {0xFFFFFFFF, "\xff\xff\xff\xff"sv}};
    for (const Case& c : cases) {
        EXPECT_EQ(LittleEndian32Bytes(c.value), c.bytes) << c.value;
        EXPECT_EQ(ReadLittleEndian32(c.bytes), c.value) << c.value;
    }
}

}  // namespace
}  // namespace bx
