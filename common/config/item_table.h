#pragma once
// The items of one configuration file in memory, in insertion order: the
// snapshot a handle reads from, whatever the file's form.
#include <string>
#include <string_view>
#include <vector>

namespace bx {

struct VellumItem {
    std::string app, key, value;
};

class ItemTable {
public:
    // Names compare byte for byte.
    const std::string* Find(std::string_view app, std::string_view key) const;
    // Replaces the value in place (the item keeps its position) or appends.
    void Put(std::string_view app, std::string_view key, std::string_view value);
    bool DeleteApp(std::string_view app);
    bool DeleteKey(std::string_view app, std::string_view key);
    bool HasApp(std::string_view app) const;
    // Applications in order of their first item; keys of one in item order.
    std::vector<std::string> Apps() const;
    std::vector<std::string> Keys(std::string_view app) const;
    const std::vector<VellumItem>& Items() const { return items_; }
    void Clear() { items_.clear(); }
    bool operator==(const ItemTable& other) const;

private:
    std::vector<VellumItem> items_;
};

// Length of the longest prefix of text of at most maxBytes bytes that does
// not end inside a UTF-8 sequence.
size_t UTF8CutLength(std::string_view text, size_t maxBytes);
// Length of the well-formed UTF-8 sequence that starts at text[pos] (1 to
// 4), or 0 when none starts there (a stray continuation byte, a cut
// sequence, an overlong form, a surrogate or a value above U+10FFFF).
size_t UTF8SequenceLength(std::string_view text, size_t pos);

}  // namespace bx
