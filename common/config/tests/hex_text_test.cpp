/*
 * Checks the three hex helpers one way at a time: bytes to digits, digits to bytes, and a number
 * to its shortest form. Decoding gives an empty optional for refused input, which differs from the
 * empty string that empty input yields.
 */
#include "common/config/hex_text.h"

#include <gtest/gtest.h>

namespace bx {
namespace {

TEST(HexText, EncodeIsUpperCaseHighDigitFirst) {
    EXPECT_EQ(HexEncode(std::string("\x01\x02\xFF", 3)), "0102FF");
    EXPECT_EQ(HexEncode(""), "");
    EXPECT_EQ(HexEncode(std::string(1, '\0')), "00");
}

// The NUL case passes its length, since a plain literal would end after the first digit.
TEST(HexText, DecodeAcceptsEitherCaseAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::string_view digits;
        std::optional<std::string> bytes;
    } cases[] = {
        {"empty", "", std::string()},
        {"upper", "0102FF", std::string("\x01\x02\xFF", 3)},
        {"lower", "abcdef", std::string("\xAB\xCD\xEF", 3)},
        {"odd length", "ABC", std::nullopt},
        {"not a digit", "0G", std::nullopt},
        {"blank", "01 02", std::nullopt},
        {"sign", "+1", std::nullopt},
        {"NUL", std::string_view("0\0", 2), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(HexDecode(c.digits), c.bytes) << c.name;
}

// 26 is 1*16 + 10, so "1A"; zero still gives one digit.
TEST(HexText, NumberHasNoLeadingZeros) {
    EXPECT_EQ(HexNumber(0), "0");
    EXPECT_EQ(HexNumber(26), "1A");
    EXPECT_EQ(HexNumber(4096), "1000");
}

}  // namespace
}  // namespace bx
