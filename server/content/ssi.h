#pragma once
// Server-side includes in ".shtml" documents.
#include <string>
#include <string_view>

#include "server/content/domains.h"

namespace bx {

struct HTTPContext;

inline constexpr size_t SSILineLength = 1024;
inline constexpr int SSIMaxDepth = 16;
inline constexpr int SSIMaxFiles = 256;  // files and program outputs expanded for one page

// Expands the document into a new temporary file and replaces fileName by
// its name; false (fileName unchanged, errno set) when no temporary file
// could be made or written whole.
bool ExpandSSIFile(HTTPContext& context, const Domain& domain, std::string& fileName,
                   std::string_view documentDirectory);

}  // namespace bx
