/*
 * Keeps a file's items in one flat vector and finds them by linear scan; which items belong
 * together is told by their application name, not by a nested structure. Put sets the order, by
 * replacing in place or inserting behind the application's last item, and Apps, Keys and the
 * comparison all depend on that order. The two UTF-8 helpers at the end do not touch the table:
 * one finds where a text can be cut, the other checks and measures a single sequence.
 */
#include "common/config/item_table.h"

#include <algorithm>

namespace bx {

// The pointer leads into items_, so it must not be kept across a Put, a deletion or a Clear.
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
    // With items A/x and B/y, putting A/z gives A/x, A/z, B/y. An application not yet in the table
    // leaves last at the end.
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

// Order counts: two tables with the same items in a different order are unequal.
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
    // text[n] is the first byte that would be dropped, and it exists because text is longer than
    // maxBytes. For "a" plus a two-byte character and maxBytes 2, it is a continuation byte, so n
    // moves back to 1.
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

size_t UTF8SequenceLength(std::string_view text, size_t pos) {
    if (pos >= text.size()) return 0;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t len = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 could only start overlong forms, so they fall through to the final else and give
    // 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The length test comes first, so that byte(1) is not read past the end of a cut sequence.
    if (pos + len > text.size() || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < len; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    return len;
}

}  // namespace bx
