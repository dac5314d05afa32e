// Content types from MIME.cfg: a type table in file order and an extension
// table kept sorted for a binary search.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/files/files.h"
#include "common/text/ascii_case.h"
#include "server/content/mime.h"

namespace bx {
namespace {

// Turns the lines of a text file into two linked tables and answers extension lookups from them.
// ReadMimeTable skips blank lines and those starting with a semicolon, passes the rest to a
// Builder and takes the finished table once reading ends. An extension refers to its type by
// index, so types may be appended but not reordered. Storing and looking up both convert to upper
// case and cut to the same length, or the binary search would miss entries.
constexpr size_t MimeLineLength = 1024;
constexpr char EndOfFileMark = 26;

using Extensions = std::vector<MimeTable::Extension>;

// A template so that the same ordering serves the builder, which needs an iterator it can insert
// at, and the lookup in a const table.
template <typename Table>
auto LowerBound(Table& extensions, std::string_view extension) {
    return std::lower_bound(
        extensions.begin(), extensions.end(), extension,
        [](const MimeTable::Extension& entry, std::string_view key) { return std::string_view(entry.text) < key; });
}

class Builder {
public:
    explicit Builder(std::vector<std::string>& messages) : messages_(messages) {
        table_.types.reserve(MimeTypeLimit);
        table_.extensions.reserve(MimeExtensionLimit);
    }

    // Type first; after it spaces and tabs before each word are skipped, and
    // only a space ends a word.
    void ParseLine(std::string_view line) {
        size_t end = std::min(line.find(' '), line.size());
        std::string type(line.substr(0, std::min(end, MimeTypeLength)));
        size_t index;
        if (table_.types.size() >= MimeTypeLimit) {
            messages_.push_back("ERROR: MIME type table overflow");
            // Once 1024 types are stored, a further line's extensions are attached to the last one
            // kept, index 1023.
            index = MimeTypeLimit - 1;
        } else {
            index = table_.types.size();
            table_.types.push_back(std::move(type));
        }
        size_t pos = end;
        while (true) {
            pos = line.find_first_not_of(" \t", pos);
            if (pos == std::string_view::npos) return;
            end = std::min(line.find(' ', pos), line.size());
            // Cut to 8 bytes, as LookupMIMEType does: webmanifest is stored as WEBMANIF and still
            // found by the full name.
            AddExtension(std::string(line.substr(pos, std::min(end - pos, MimeExtensionLength))), index);
            pos = end;
        }
    }

    MimeTablePtr Finish() { return std::make_shared<const MimeTable>(std::move(table_)); }

private:
    void AddExtension(std::string extension, size_t type) {
        Extensions& extensions = table_.extensions;
        // Checked before the search, so in a full table a repeated extension gives the message as
        // well.
        if (extensions.size() >= MimeExtensionLimit) {
            messages_.push_back("ERROR: MIME extension table overflow");
            return;
        }
        AsciiUpperInPlace(extension);
        auto at = LowerBound(extensions, extension);
        if (at != extensions.end() && at->text == extension) return;  // the first mapping wins
        extensions.insert(at, MimeTable::Extension{std::move(extension), type});
    }

    MimeTable table_;
    std::vector<std::string>& messages_;
};

}  // namespace

MimeRead ReadMimeTable(const std::string& fileName) {
    MimeRead read;
    Builder builder(read.messages);
    uint64_t size = 0;
    bool regular = false;
    FileHandle file = OpenOldFileForReading(fileName, size, regular);
    if (file == NoFile) {
        read.missing = true;
        read.reason = errno == ENOENT ? "missing" : strerror(errno);
        read.messages.push_back("Missing file MIME.cfg, no MIME types defined.");
        read.table = builder.Finish();
        return read;
    }
    LineReader reader(file);
    std::string line;
    while (reader.ReadLine(line, MimeLineLength)) {
        std::string_view text(line);
        size_t start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        text.remove_prefix(start);
        // The mark ends the reading but not the success: complete depends just on the kind of file
        // and on read errors.
        if (text.front() == EndOfFileMark) break;
        if (text.front() == ';') continue;
        builder.ParseLine(text);
    }
    read.complete = regular && !reader.Failed();
    if (!regular)
        read.reason = "not a regular file";
    else if (reader.Failed())
        read.reason = std::string("read error: ") + strerror(errno);
    CloseFile(file);
    read.table = builder.Finish();
    return read;
}

// The result points into the table, so it is valid as long as the table lives. A name with no dot,
// or with its last dot at the end, has no type.
std::string_view LookupMIMEType(const MimeTable& table, std::string_view fileName) {
    if (fileName.size() < 2) return {};
    size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == fileName.size() - 1) return {};
    std::string_view after = fileName.substr(dot + 1, MimeExtensionLength);
    std::array<char, MimeExtensionLength> buffer;
    for (size_t i = 0; i < after.size(); ++i) buffer[i] = AsciiUpper(after[i]);
    std::string_view extension(buffer.data(), after.size());
    auto at = LowerBound(table.extensions, extension);
    if (at == table.extensions.end() || at->text != extension) return {};
    return std::string_view(table.types[at->type]).substr(0, MimeResultLength);
}

}  // namespace bx
