/*
 * Cuts received bytes into lines and turns each into a command or a fault. Feed appends to one
 * buffer and Next takes lines from its front, so commands come out in the order received. A flag
 * shared by both carries an overlong line across pieces, so its tail is not read as a command.
 */
#include "remoted/command_reader.h"

namespace bx::remoted {

CommandLine ParseCommandLine(std::string_view line) {
    CommandLine command;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Measured after the CR is gone but with the letter, so an argument has at most 4095 bytes.
    if (line.size() > MaxLineLength) {
        command.fault = LineFault::TooLong;
    } else if (line.find('\0') != std::string_view::npos) {
        command.fault = LineFault::Nul;
    } else if (line.empty() || CommandLetters.find(line.front()) == std::string_view::npos) {
        command.fault = LineFault::UnknownLetter;
    } else {
        command.letter = line.front();
        command.argument.assign(line.substr(1));
    }
    return command;
}

void CommandReader::Feed(std::string_view bytes) {
    if (skipping_ && buffer_.empty()) {
        // Inside a line already reported too long: drop it up to its LF.
        size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) return;
        skipping_ = false;
        bytes.remove_prefix(lf + 1);
    }
    buffer_.append(bytes);
}

std::optional<CommandLine> CommandReader::Next() {
    for (;;) {
        size_t lf = buffer_.find('\n');
        if (skipping_) {
            if (lf == std::string::npos) {
                buffer_.clear();
                return std::nullopt;
            }
            skipping_ = false;
            buffer_.erase(0, lf + 1);
            continue;
        }
        if (lf == std::string::npos) {
            // Room for the longest line and its CR; more without an LF is too long.
            if (buffer_.size() <= MaxLineLength + 1) return std::nullopt;
            // With 4098 bytes held, even a final CR would leave 4097. The flag makes the next Feed
            // drop the rest, so the fault is reported once.
            buffer_.clear();
            skipping_ = true;
            CommandLine command;
            command.fault = LineFault::TooLong;
            return command;
        }
        CommandLine command = ParseCommandLine(std::string_view(buffer_).substr(0, lf));
        buffer_.erase(0, lf + 1);
        return command;
    }
}

}  // namespace bx::remoted
