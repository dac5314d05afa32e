#pragma once
// The text forms of the remote protocol, as pure functions: command lines,
// size replies and value replies.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bx::setup {

// letter + argument + CR LF; nullopt when the argument holds CR, LF or NUL
// (it could not travel as one line and would start another command).
std::optional<std::string> CommandLine(char letter, std::string_view argument);
// "+1A" -> 26: hex digits after the "+" up to the first other character.
// nullopt when the reply is not "+" or the size is above limit.
std::optional<size_t> ParseSizeReply(std::string_view reply, size_t limit);
// "+0102ff" -> bytes 1, 2, 255 into buf: pairs of hex digits, high first,
// up to the first other character or until buf is full; a lone final digit
// is a byte of its own value. The count of bytes, or nullopt when the reply
// is not "+".
std::optional<size_t> DecodeValueReply(std::string_view reply, char* buf, size_t bufSize);

}  // namespace bx::setup
