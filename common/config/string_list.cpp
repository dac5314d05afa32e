/*
 * Converts between a vector of strings and the stored list, in which a NUL follows each string and
 * one more ends the list: "a" and "bc" become a, NUL, b, c, NUL, NUL. Decoding calls
 * VellumStringList::Next until it returns false.
 */
#include "common/config/item_table.h"
#include "common/config/vellum.h"

namespace bx {

bool VellumStringList::Next(std::string& out, size_t capacity) {
    if (pos_ >= data_.size()) return false;
    size_t end = data_.find('\0', pos_);
    if (end == std::string::npos) end = data_.size();
    std::string_view text = std::string_view(data_).substr(pos_, end - pos_);
    // When the last string has no NUL, pos_ lands one past the size, which the test at the top
    // treats as the end.
    pos_ = end + 1;
    if (text.empty()) {
        pos_ = data_.size();  // an empty string ends the list for good
        return false;
    }
    size_t room = capacity > 0 ? capacity - 1 : 0;
    out.assign(text.substr(0, UTF8CutLength(text, room)));
    return true;
}

// The strings must not be empty: "a", "", "b" would decode as just "a".
std::string EncodeStringList(const std::vector<std::string>& strings) {
    std::string out;
    for (const auto& s : strings) {
        out += s;
        out += '\0';
    }
    if (!strings.empty()) out += '\0';
    return out;
}

std::vector<std::string> DecodeStringList(std::string_view data, size_t capacity) {
    VellumStringList list{std::string(data)};
    std::vector<std::string> out;
    std::string s;
    while (list.Next(s, capacity)) out.push_back(s);
    return out;
}

}  // namespace bx
