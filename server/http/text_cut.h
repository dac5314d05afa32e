#pragma once
// Cutting request texts to their capacities without splitting a UTF-8 sequence.
#include <string>
#include <string_view>

namespace bx {

inline std::string_view CutText(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    // Step back over continuation bytes so no sequence is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace bx
