// The store operations built on each implementation's primitives.
#include "setup/store/config_store.h"

#include <cstring>

#include "common/config/item_table.h"

namespace bx::setup {
namespace {

// Key names are read whole for a rename: a cut name would lose its item
// when the old application is deleted.
constexpr size_t RenameKeyCapacity = 64 * 1024;

}  // namespace

std::string NextString(StringListIterator& iterator, size_t capacity) {
    if (iterator.position >= iterator.size) return {};
    std::string_view rest = std::string_view(iterator.data).substr(iterator.position);
    size_t end = rest.find('\0');
    std::string_view text = rest.substr(0, end);
    // The whole string is consumed even when it is cut, so the rest of a
    // long string never shows up as a string of its own.
    iterator.position += end == std::string_view::npos ? rest.size() : end + 1;
    const size_t room = capacity > 0 ? capacity - 1 : 0;
    return std::string(text.substr(0, UTF8CutLength(text, room)));
}

bool ConfigStore::Get(std::string_view app, std::string_view key, void* variable, size_t size) {
    auto found = ItemSize(app, key);
    if (!found || *found != size) return false;
    // Read aside, so that a failed read leaves the variable as it was.
    std::string block(size, '\0');
    if (!GetTrusted(app, key, block.data(), size, size)) return false;
    if (size > 0) std::memcpy(variable, block.data(), size);
    return true;
}

bool ConfigStore::GetString(std::string_view app, std::string_view key, std::string& out, size_t capacity) {
    auto size = ItemSize(app, key);
    if (!size || *size > capacity) return false;
    std::string text(*size, '\0');
    if (!GetTrusted(app, key, text.data(), text.size(), text.size())) return false;
    text.resize(std::strlen(text.c_str()));
    out = std::move(text);
    return true;
}

std::unique_ptr<StringListIterator> ConfigStore::GetStringList(std::string_view app, std::string_view key) {
    auto it = std::make_unique<StringListIterator>();
    it->size = ItemSize(app, key).value_or(0);
    if (it->size > 0) {
        it->data.assign(it->size, '\0');
        if (!GetTrusted(app, key, it->data.data(), it->size, it->size)) it->data[0] = '\0';
    }
    return it;
}

std::vector<std::string> ConfigStore::ReadStringList(std::string_view app, std::string_view key, size_t capacity) {
    std::vector<std::string> strings;
    auto it = GetStringList(app, key);
    for (std::string s = NextString(*it, capacity); !s.empty(); s = NextString(*it, capacity))
        strings.push_back(std::move(s));
    return strings;
}

bool ConfigStore::PutString(std::string_view app, std::string_view key, std::string_view text) {
    return PutBinary(app, key, text.substr(0, text.find('\0')));
}

bool ConfigStore::CopyKey(std::string_view app1, std::string_view key1, std::string_view app2, std::string_view key2) {
    size_t size = ItemSize(app1, key1).value_or(0);
    if (size == 0) return PutBinary(app2, key2, std::string_view());
    std::string block(size, '\0');
    if (!GetTrusted(app1, key1, block.data(), size, size)) return false;
    return PutBinary(app2, key2, std::string_view(block));
}

bool ConfigStore::RenameApp(std::string_view oldApp, std::string_view newApp) {
    if (oldApp == newApp) return true;
    std::vector<std::string> keys = ReadStringList(oldApp, "", RenameKeyCapacity);
    // An item that could not be read stays where it is, and so does its
    // application: a failed read must not turn a rename into a loss.
    bool allMoved = true;
    for (const std::string& key : keys) {
        if (CopyKey(oldApp, key, newApp, key)) {
            allMoved = DeleteKey(oldApp, key) && allMoved;
        } else {
            allMoved = false;
        }
    }
    if (allMoved) allMoved = DeleteApp(oldApp);
    return allMoved;
}

}  // namespace bx::setup
