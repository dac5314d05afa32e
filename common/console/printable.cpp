/*
 * Walks the bytes from left to right, copying plain characters and the multi-byte sequences its
 * helper accepts, and writes each remaining byte as a four-character escape. The input is cut
 * before the walk, so the limit counts input bytes and the result can be up to four times as long,
 * plus the dots.
 */
#include "common/console/printable.h"

namespace bx {
namespace {

// Length of a valid UTF-8 sequence of more than one byte at text[i], or 0.
size_t UTF8SequenceLength(std::string_view text, size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    // C1 controls (U+0080..U+009F) are controls to some terminals.
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

std::string PrintableText(std::string_view bytes, size_t maxBytes) {
    static constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out;
    bool cut = bytes.size() > maxBytes;
    // The cut can split a UTF-8 sequence. Its remaining bytes then show as escapes: C3 A9 with a
    // limit of 1 gives \xC3 and the dots.
    if (cut) bytes = bytes.substr(0, maxBytes);
    for (size_t i = 0; i < bytes.size();) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
            ++i;
        } else if (size_t n = c >= 0x80 ? UTF8SequenceLength(bytes, i) : 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
            ++i;
        }
    }
    if (cut) out += "...";
    return out;
}

}  // namespace bx
