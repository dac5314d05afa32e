/*
 * Filters text one character at a time for two destinations, with one shared check deciding which
 * UTF-8 sequences are well formed. For the screen, a rejected byte or C1 control becomes a single
 * mark, so that columns can be counted; for logs it becomes hex escapes, so that its value stays
 * readable. Both functions return a position in the input from which a caller can go on.
 */
#include "common/console/screen_text.h"
#include "common/text/hex.h"

namespace bx {

namespace {

constexpr char Replacement = '?';

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of a well-formed UTF-8 sequence at pos, 0 when malformed.
size_t SequenceLength(std::string_view text, size_t pos) {
    // pos must lie inside text, since the lead byte is read before any length check.
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    unsigned char lead = at(0);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // This must come before the second byte is read, which could lie past the end.
    if (pos + length > text.size()) return 0;
    // The narrowed range of the second byte is enough to reject overlong forms, surrogates and
    // values above U+10FFFF: F4 90 80 80 fails because 90 is above 8F.
    if (at(1) < low || at(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!IsContinuation(at(i))) return 0;
    }
    // U+0080..U+009F are the C1 controls (CSI among them).
    if (lead == 0xC2 && at(1) <= 0x9F) return 0;
    return length;
}

void AppendEscape(unsigned char c, std::string& out) {
    out += "\\x";
    AppendHexByte(c, out);
}

}  // namespace

size_t AppendLogText(std::string_view text, std::string& out, size_t capacity, bool quoted) {
    size_t pos = 0;
    std::string piece;
    while (pos < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[pos]);
        size_t length = 1;
        piece.clear();
        if (c < 0x20 || c == 0x7F) {
            AppendEscape(c, piece);
        } else if (quoted && (c == '"' || c == '\\')) {
            piece += '\\';
            piece += static_cast<char>(c);
        } else if (c < 0x80) {
            piece += static_cast<char>(c);
        } else if ((length = SequenceLength(text, pos)) > 0) {
            piece.append(text.substr(pos, length));
        } else {
            // Malformed, or a C1 control written as UTF-8: every byte shows.
            bool c1 = c == 0xC2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) >= 0x80 &&
                      static_cast<unsigned char>(text[pos + 1]) <= 0x9F;
            // The failed check left length at 0; without a new value pos would not advance and the
            // loop would not end.
            length = c1 ? 2 : 1;
            for (size_t i = 0; i < length; ++i) AppendEscape(static_cast<unsigned char>(text[pos + i]), piece);
        }
        // A piece is added whole or not at all, and capacity includes what out held before the
        // call: with 3 bytes in out and a capacity of 5, a 4-byte escape ends the loop.
        if (out.size() + piece.size() > capacity) break;
        out += piece;
        pos += length;
    }
    return pos;
}

size_t AppendScreenCharacter(std::string_view text, size_t pos, std::string& out) {
    // pos must be less than text.size(). Each path returns a position beyond pos, so a loop over
    // the text comes to an end.
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == '\t') {
        out += ' ';
        return pos + 1;
    }
    if (c < 0x20 || c == 0x7F) {
        out += Replacement;
        return pos + 1;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
        return pos + 1;
    }
    size_t length = SequenceLength(text, pos);
    if (length == 0) {
        // A C1 control written as UTF-8 is two bytes; replace it whole.
        bool c1 = c == 0xC2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) >= 0x80 &&
                  static_cast<unsigned char>(text[pos + 1]) <= 0x9F;
        out += Replacement;
        return pos + (c1 ? 2 : 1);
    }
    out.append(text.substr(pos, length));
    return pos + length;
}

}  // namespace bx
