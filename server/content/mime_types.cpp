// Content types from MIME.cfg: a type table in file order and an extension
// table kept sorted for a binary search. Written once at start-up, then
// only read, so lookups take no lock.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "common/console/console.h"
#include "common/files/files.h"
#include "common/text/ascii_case.h"
#include "server/content/mime.h"

namespace bx {
namespace {

constexpr size_t MimeLineLength = 1024;
constexpr char EndOfFileMark = 26;

struct Extension {
    std::string text;  // upper case, at most MimeExtensionLength bytes
    size_t type = 0;
};

std::vector<std::string> types;
std::vector<Extension> extensions;

void Tell(std::string_view message) {
    if (!HaveScreen()) {
        // Without a screen the message would be lost.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
        return;
    }
    ScreenGuard guard;
    WriteString(message);
    NewLine();
}

std::vector<Extension>::iterator LowerBound(std::string_view extension) {
    return std::lower_bound(
        extensions.begin(), extensions.end(), extension,
        [](const Extension& entry, std::string_view key) { return std::string_view(entry.text) < key; });
}

void AddExtension(std::string extension, size_t type) {
    if (extensions.size() >= MimeExtensionLimit) {
        Tell("ERROR: MIME extension table overflow");
        return;
    }
    AsciiUpperInPlace(extension);
    auto at = LowerBound(extension);
    if (at != extensions.end() && at->text == extension) return;  // the first mapping wins
    extensions.insert(at, Extension{std::move(extension), type});
}

// Type first; after it spaces and tabs before each word are skipped, and
// only a space ends a word.
void ParseLine(std::string_view line) {
    size_t end = std::min(line.find(' '), line.size());
    std::string type(line.substr(0, std::min(end, MimeTypeLength)));
    size_t index;
    if (types.size() >= MimeTypeLimit) {
        Tell("ERROR: MIME type table overflow");
        index = MimeTypeLimit - 1;
    } else {
        index = types.size();
        types.push_back(std::move(type));
    }
    size_t pos = end;
    while (true) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string_view::npos) return;
        end = std::min(line.find(' ', pos), line.size());
        AddExtension(std::string(line.substr(pos, std::min(end - pos, MimeExtensionLength))), index);
        pos = end;
    }
}

}  // namespace

void LoadMIMETypes(const std::string& fileName) {
    types.clear();
    extensions.clear();
    types.reserve(MimeTypeLimit);
    extensions.reserve(MimeExtensionLimit);
    FileHandle file = OpenOldFile(fileName, false);
    if (file == NoFile) {
        Tell("Missing file MIME.cfg, no MIME types defined.");
        return;
    }
    LineReader reader(file);
    std::string line;
    while (reader.ReadLine(line, MimeLineLength)) {
        std::string_view text(line);
        size_t start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        text.remove_prefix(start);
        if (text.front() == EndOfFileMark) break;
        if (text.front() == ';') continue;
        ParseLine(text);
    }
    CloseFile(file);
}

std::string_view LookupMIMEType(std::string_view fileName) {
    if (fileName.size() < 2) return {};
    size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == fileName.size() - 1) return {};
    std::string_view after = fileName.substr(dot + 1, MimeExtensionLength);
    std::array<char, MimeExtensionLength> buffer;
    for (size_t i = 0; i < after.size(); ++i) buffer[i] = AsciiUpper(after[i]);
    std::string_view extension(buffer.data(), after.size());
    auto at = LowerBound(extension);
    if (at == extensions.end() || at->text != extension) return {};
    return std::string_view(types[at->type]).substr(0, MimeResultLength);
}

}  // namespace bx
