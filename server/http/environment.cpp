/*
 * Builds a request's environment as "NAME=value" strings while keeping a running byte count, so
 * the finished block stays within its capacity.
 */
#include "server/http/environment.h"

#include <string>

namespace bx {

bool Environment::Add(std::string_view name, std::string_view value) {
    // With no NUL, find gives npos and substr keeps the whole value.
    value = value.substr(0, value.find('\0'));
    // "A=b" counts 1 + 1 + 1 + 1 = 4 bytes.
    const size_t entry = name.size() + 1 + value.size() + 1;  // "name=value" and its NUL
    // The block also needs its final NUL; an entry that does not fit is dropped.
    if (length_ + entry + 1 > EnvironmentCapacity) return false;
    std::string text;
    text.reserve(entry - 1);
    text.append(name).append(1, '=').append(value);
    entries_.push_back(std::move(text));
    length_ += entry;
    return true;
}

// The views point into entries_, so a later Add or Discard can invalidate them.
std::vector<std::string_view> Environment::Values(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& entry : entries_) {
        std::string_view e = entry;
        // The strict size test keeps the index in range; "HTTP" does not match
        // "HTTP_ACCEPT_LANGUAGE=en", where '_' follows.
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
            values.push_back(e.substr(name.size() + 1));
    }
    return values;
}

Environment RequestEnvironment(std::string_view clientName, const RequestVariables& variables) {
    Environment environment;
    environment.Add("REMOTE_HOST", clientName);
    auto addLength = [&] {
        if (variables.hasLength) environment.Add("CONTENT_LENGTH", std::to_string(variables.contentLength));
    };
    // Without a length line, addLength adds nothing on either side of the type.
    if (!variables.typeBeforeLength) addLength();
    if (variables.hasType) environment.Add("CONTENT_TYPE", variables.contentType);
    if (variables.typeBeforeLength) addLength();
    environment.Add("HTTP_ACCEPT_LANGUAGE", variables.language);
    environment.Add("REQUEST_METHOD", variables.method);
    return environment;
}

}  // namespace bx
