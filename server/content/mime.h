#pragma once
// Content types from MIME.cfg, read once at start-up; sorted extension
// table, binary search, no allocation per lookup.
#include <string>
#include <string_view>

namespace bx {

inline constexpr size_t MimeTypeLimit = 1024;
inline constexpr size_t MimeExtensionLimit = 1024;
inline constexpr size_t MimeTypeLength = 256;
inline constexpr size_t MimeExtensionLength = 8;
inline constexpr size_t MimeResultLength = 128;

// Reads the file (default "MIME.cfg"); messages go to the console.
void LoadMIMETypes(const std::string& fileName = "MIME.cfg");
// The type for the file's extension, or empty.
std::string_view LookupMIMEType(std::string_view fileName);

}  // namespace bx
