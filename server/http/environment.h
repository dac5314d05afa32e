#pragma once
// The CGI environment of one request: "NAME=value" entries in order,
// repeated names kept, at most 4096 bytes in the child's block layout
// (each entry and its NUL, then one more NUL).
#include <cstdint>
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

// What a request's environment is made of, kept as the head is read. The
// environment itself is built only when a program is about to run (a CGI
// program, or one of an SSI page): a document sent as it is needs none.
// The strings keep their buffers from one request to the next.
struct RequestVariables {
    std::string method;
    std::string language;
    std::string contentType;
    uint64_t contentLength = 0;
    bool hasLength = false;        // the first Content-Length line's value
    bool hasType = false;          // the first Content-Type line's value
    bool typeBeforeLength = false; // the two in the order of their lines

    void Reset(std::string_view defaultLanguage) {
        language.assign(defaultLanguage);
        contentType.clear();
        contentLength = 0;
        hasLength = hasType = typeBeforeLength = false;
    }
};

// REMOTE_HOST, CONTENT_LENGTH and CONTENT_TYPE (in the order of their
// lines), HTTP_ACCEPT_LANGUAGE, REQUEST_METHOD.
Environment RequestEnvironment(std::string_view clientName, const RequestVariables& variables);

}  // namespace bx
