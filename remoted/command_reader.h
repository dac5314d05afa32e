#pragma once
// Splits the bytes a client sends into command lines: a pure reader over
// whatever arrives, with no I/O, so that it can be fed from a socket, a
// test table or a fuzzer alike. A line ends at LF; one CR before it is
// dropped. A line is the command letter and its argument.
#include <optional>
#include <string>
#include <string_view>

#include "common/net/remote_commands.h"

namespace bx::remoted {

// Longest line accepted, without its CR LF.
inline constexpr size_t MaxLineLength = 4096;
using remote::CommandLetters;

enum class LineFault { None, TooLong, Nul, UnknownLetter };

struct CommandLine {
    LineFault fault = LineFault::None;
    char letter = '\0';    // set when fault is None
    std::string argument;  // the bytes after the letter
};

class CommandReader {
public:
    // Appends received bytes; feed them in pieces of a receive buffer and
    // take every line with Next before the next piece, so that no more than
    // a line and a piece is ever held.
    void Feed(std::string_view bytes);
    // The next complete line, or nullopt until more bytes arrive. A line
    // past MaxLineLength is reported once, as soon as it is too long, and
    // its remaining bytes up to the next LF are dropped.
    std::optional<CommandLine> Next();
    // Bytes held and not yet returned as lines.
    size_t Pending() const { return buffer_.size(); }

private:
    std::string buffer_;
    bool skipping_ = false;  // inside a line already reported too long
};

// One complete line (without LF) as a command.
CommandLine ParseCommandLine(std::string_view line);

}  // namespace bx::remoted
