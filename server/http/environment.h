#pragma once
// The CGI environment of one request: "NAME=value" entries in order,
// repeated names kept, at most 4096 bytes in the child's block layout
// (each entry and its NUL, then one more NUL).
#include <string>
#include <string_view>
#include <vector>

namespace bx {

inline constexpr size_t EnvironmentCapacity = 4096;

class Environment {
public:
    // False (and nothing added) when the entry would not fit in the block.
    bool Add(std::string_view name, std::string_view value);
    void Discard() {
        entries_.clear();
        length_ = 0;
    }
    const std::vector<std::string>& Entries() const { return entries_; }
    size_t Length() const { return length_; }  // without the final NUL
    // The values of every entry with this name, in order.
    std::vector<std::string_view> Values(std::string_view name) const;

private:
    std::vector<std::string> entries_;
    size_t length_ = 0;
};

}  // namespace bx
