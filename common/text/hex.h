#pragma once
// Bytes as hexadecimal text, two digits per byte, high digit first: the
// form of binary items in the text file, on bramblexctl's command line and
// on the remote configuration wire, and of escapes in log lines.
#include <optional>
#include <string>
#include <string_view>

namespace bx {

inline constexpr std::string_view UpperHexDigits = "0123456789ABCDEF";

// 0..15 for 0-9, A-F, a-f; -1 for any other character.
int HexDigitValue(char c);
// Two upper-case digits for the byte.
void AppendHexByte(unsigned char byte, std::string& out);
// Upper-case digits, 2 x bytes.size() characters.
std::string HexEncode(std::string_view bytes);
// Strict: an even number of digits of either case, nothing else; nullopt otherwise.
std::optional<std::string> HexDecode(std::string_view digits);
// A number in upper-case hex digits without leading zeros ("0" for zero).
std::string HexNumber(unsigned long long value);

}  // namespace bx
