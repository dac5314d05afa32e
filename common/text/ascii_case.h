#pragma once
// ASCII letter case: folding and comparing texts whose other bytes (UTF-8
// and all) stay as they are. Protocol names, host names and file
// extensions compare this way.
#include <string>
#include <string_view>

namespace bx {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void AsciiUpperInPlace(std::string& text);
std::string AsciiUpperCopy(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool ContainsNoCase(std::string_view text, std::string_view word);

}  // namespace bx
