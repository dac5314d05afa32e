#pragma once
// Cutting texts to a capacity without splitting a UTF-8 sequence.
#include <string_view>

namespace bx {

constexpr bool IsUTF8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text cut to at most limit bytes, stepping back over the continuation
// bytes of a sequence the limit would split (a text of continuation bytes
// only is cut to nothing).
constexpr std::string_view CutUTF8(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && IsUTF8Continuation(text[end])) --end;
    return text.substr(0, end);
}

}  // namespace bx
