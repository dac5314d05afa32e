#include "common/config/item_table.h"

#include <algorithm>

namespace bx {

const std::string* ItemTable::Find(std::string_view app, std::string_view key) const {
    for (const auto& item : items_)
        if (item.app == app && item.key == key) return &item.value;
    return nullptr;
}

void ItemTable::Put(std::string_view app, std::string_view key, std::string_view value) {
    for (auto& item : items_) {
        if (item.app == app && item.key == key) {
            item.value.assign(value);
            return;
        }
    }
    // Keep each application's items together, so that the text form's
    // sections hold the same order as the table.
    auto last = items_.end();
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->app == app) last = it + 1;
    items_.insert(last, {std::string(app), std::string(key), std::string(value)});
}

bool ItemTable::DeleteApp(std::string_view app) {
    return std::erase_if(items_, [&](const VellumItem& i) { return i.app == app; }) > 0;
}

bool ItemTable::DeleteKey(std::string_view app, std::string_view key) {
    return std::erase_if(items_, [&](const VellumItem& i) { return i.app == app && i.key == key; }) > 0;
}

bool ItemTable::HasApp(std::string_view app) const {
    return std::any_of(items_.begin(), items_.end(), [&](const VellumItem& i) { return i.app == app; });
}

std::vector<std::string> ItemTable::Apps() const {
    std::vector<std::string> apps;
    for (const auto& item : items_)
        if (std::find(apps.begin(), apps.end(), item.app) == apps.end()) apps.push_back(item.app);
    return apps;
}

std::vector<std::string> ItemTable::Keys(std::string_view app) const {
    std::vector<std::string> keys;
    for (const auto& item : items_)
        if (item.app == app) keys.push_back(item.key);
    return keys;
}

bool ItemTable::operator==(const ItemTable& other) const {
    if (items_.size() != other.items_.size()) return false;
    for (size_t i = 0; i < items_.size(); ++i) {
        const auto& a = items_[i];
        const auto& b = other.items_[i];
        if (a.app != b.app || a.key != b.key || a.value != b.value) return false;
    }
    return true;
}

size_t UTF8CutLength(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    size_t n = maxBytes;
    // Back up over continuation bytes (at most three) to the sequence's lead byte.
    size_t back = 0;
    while (n > 0 && back < 3 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
        ++back;
    }
    if ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) return maxBytes;  // not UTF-8 here
    return n;
}

}  // namespace bx
