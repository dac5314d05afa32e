#pragma once
// Cutting request texts to their capacities without splitting a UTF-8 sequence.
#include <string>
#include <string_view>

#include "common/text/utf8_cut.h"

namespace bx {

inline std::string_view CutText(std::string_view text, size_t limit) { return CutUTF8(text, limit); }

}  // namespace bx
