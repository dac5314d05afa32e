// The language file format and the key tree.
#include "setup/ui/language_table.h"

#include <string>
#include <vector>

#include "common/config/item_table.h"
#include "common/files/files.h"

namespace bx::setup {
namespace {

constexpr char CtrlZ = 26;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view DropLeadingBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

// A component longer than its capacity is cut, at load and at lookup alike.
std::string_view Component(std::string_view name) {
    return name.substr(0, UTF8CutLength(name, LanguageComponentCapacity));
}

template <class Visit>
void ForEachComponent(std::string_view key, Visit visit) {
    while (true) {
        size_t dot = key.find('.');
        if (!visit(Component(key.substr(0, dot)))) return;
        if (dot == std::string_view::npos) return;
        key.remove_prefix(dot + 1);
    }
}

// Lines of a text cut as the line reader cuts them: LF ends a line, CR is
// dropped, bytes beyond the capacity are dropped.
class TextLines {
public:
    explicit TextLines(std::string_view text) : text_(text) {}
    bool Next(std::string& line) {
        line.clear();
        if (pos_ >= text_.size()) return false;
        const size_t room = LanguageLineCapacity;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '\n') break;
            if (c == '\r') continue;
            if (line.size() < room) line += c;
        }
        line.resize(UTF8CutLength(line, room));
        return true;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

template <class Lines>
void Parse(Lines& lines, LanguageTable& table) {
    std::string line;
    while (lines.Next(line)) {
        std::string_view rest = DropLeadingBlanks(line);
        if (rest.empty() || rest.front() == '#') continue;
        if (rest.front() == CtrlZ) return;
        size_t blank = rest.find_first_of(" \t");
        std::string_view key = rest.substr(0, blank);
        std::string_view value =
            blank == std::string_view::npos ? std::string_view() : DropLeadingBlanks(rest.substr(blank + 1));
        if (value.empty() || (value.front() != '"' && value.front() != '\'')) {
            table.Append(key, value);
            continue;
        }
        const char quote = value.front();
        value.remove_prefix(1);
        if (!value.empty() && value.back() == quote) {
            value.remove_suffix(1);
            table.Append(key, value);
            continue;
        }
        // The value goes on over the following lines, taken as they are,
        // up to one that ends with the same quote, or the end of the file.
        std::string whole(value);
        const std::string keyCopy(key);
        std::string next;
        while (lines.Next(next)) {
            whole += "\r\n";
            if (!next.empty() && next.back() == quote) {
                whole.append(next, 0, next.size() - 1);
                break;
            }
            whole += next;
        }
        table.Append(keyCopy, whole);
    }
}

class FileLines {
public:
    explicit FileLines(FileHandle h) : reader_(h) {}
    bool Next(std::string& line) { return reader_.ReadLine(line, LanguageLineCapacity + 1); }

private:
    LineReader reader_;
};

}  // namespace

void LanguageTable::Append(std::string_view key, std::string_view value) {
    LanguageNode* node = &root;
    ForEachComponent(key, [&](std::string_view name) {
        auto it = node->children.find(name);
        if (it == node->children.end()) it = node->children.emplace(std::string(name), LanguageNode{}).first;
        node = &it->second;
        return true;
    });
    node->value.append(value);
}

const LanguageNode* LanguageTable::Find(std::string_view key) const {
    const LanguageNode* node = &root;
    ForEachComponent(key, [&](std::string_view name) {
        auto it = node->children.find(name);
        node = it == node->children.end() ? nullptr : &it->second;
        return node != nullptr;
    });
    return node;
}

void ParseLanguageText(std::string_view text, LanguageTable& table) {
    TextLines lines(text);
    Parse(lines, table);
}

bool ParseLanguageFile(const std::string& fileName, LanguageTable& table) {
    uint64_t size = 0;
    bool regular = false;
    FileHandle h = OpenOldFileForReading(fileName, size, regular);
    if (h == NoFile) return false;
    if (!regular) {  // a directory or a device is no language file
        CloseFile(h);
        return false;
    }
    FileLines lines(h);
    Parse(lines, table);
    CloseFile(h);
    return true;
}

}  // namespace bx::setup
