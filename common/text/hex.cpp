/*
 * Converts between bytes, numbers and hexadecimal text. Encoding writes upper-case digits through
 * one shared table, while decoding accepts either case and yields nothing at all if any character
 * is wrong.
 */
#include "common/text/hex.h"

namespace bx {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void AppendHexByte(unsigned char byte, std::string& out) {
    out += UpperHexDigits[byte >> 4];
    out += UpperHexDigits[byte & 15];
}

std::string HexEncode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) AppendHexByte(static_cast<unsigned char>(ch), out);
    return out;
}

std::optional<std::string> HexDecode(std::string_view digits) {
    if (digits.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        int hi = HexDigitValue(digits[i]), lo = HexDigitValue(digits[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "1F" gives 1 * 16 + 15 = 31.
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::string HexNumber(unsigned long long value) {
    std::string out;
    // The body runs once even for zero, which gives "0". Digits come lowest first, so each goes in
    // front: 0x1F40 yields 0, 4, F, 1.
    do {
        out.insert(out.begin(), UpperHexDigits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return out;
}

}  // namespace bx
