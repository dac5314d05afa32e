/*
 * Changes and compares text byte by byte, folding only ASCII letters. The prefix and substring
 * checks pass slices to EqualsNoCase, which compares lengths before bytes.
 */
#include "common/text/ascii_case.h"

namespace bx {

void AsciiUpperInPlace(std::string& text) {
    for (char& c : text) c = AsciiUpper(c);
}

std::string AsciiUpperCopy(std::string_view text) {
    std::string copy(text);
    AsciiUpperInPlace(copy);
    return copy;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    // Tries each start where word still fits: "upgrade" in "keep-alive, Upgrade" matches at 12,
    // the last one. An empty word matches any text.
    for (size_t i = 0; i + word.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, word.size()), word)) return true;
    return false;
}

}  // namespace bx
