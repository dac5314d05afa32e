#pragma once
// Content types from MIME.cfg. A table is built whole by one read and never
// changes after: it lives in the settings snapshot, so a request looks its
// types up in the table it started with, without a lock and without
// allocating.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bx {

inline constexpr std::string_view MimeFileName = "MIME.cfg";
inline constexpr size_t MimeTypeLimit = 1024;
inline constexpr size_t MimeExtensionLimit = 1024;
inline constexpr size_t MimeTypeLength = 256;
inline constexpr size_t MimeExtensionLength = 8;
inline constexpr size_t MimeResultLength = 128;

class MimeTable {
public:
    struct Extension {
        std::string text;  // upper case, at most MimeExtensionLength bytes
        size_t type = 0;
    };
    // In file order; an extension table kept sorted for a binary search.
    std::vector<std::string> types;
    std::vector<Extension> extensions;
};
using MimeTablePtr = std::shared_ptr<const MimeTable>;

struct MimeRead {
    MimeTablePtr table;  // never null: empty when the file could not be opened
    // The whole file was read: it could be opened, is a regular file and no
    // read failed. reason says why not.
    bool complete = false;
    bool missing = false;  // it could not be opened
    std::string reason;
    std::vector<std::string> messages;  // console lines, in the order they arose
};

// Reads the file (MIME.cfg in the working directory by default).
MimeRead ReadMimeTable(const std::string& fileName = std::string(MimeFileName));
// The type for the file's extension, or empty.
std::string_view LookupMIMEType(const MimeTable& table, std::string_view fileName);

}  // namespace bx
