/*
 * Builds command lines and reads replies without touching the connection; callers send, receive
 * and pass in the limits. Both parsers need a leading "+" and stop at the first character that is
 * not a hex digit.
 */
#include "setup/store/remote_wire.h"

#include "common/config/hex_text.h"

namespace bx::setup {

std::optional<std::string> CommandLine(char letter, std::string_view argument) {
    // The length 3 is given because the view would otherwise end before the NUL.
    if (argument.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return std::nullopt;
    std::string line;
    line.reserve(argument.size() + 3);
    line += letter;
    line.append(argument);
    line += "\r\n";
    return line;
}

std::optional<size_t> ParseSizeReply(std::string_view reply, size_t limit) {
    if (reply.empty() || reply.front() != '+') return std::nullopt;
    size_t size = 0;
    for (char c : reply.substr(1)) {
        int digit = HexDigitValue(c);
        if (digit < 0) break;
        size = size * 16 + static_cast<size_t>(digit);
        // Checked after each digit, so size is within limit before the next multiplication: with
        // limit 16, "+10" gives 16 and "+11" is refused.
        if (size > limit) return std::nullopt;
    }
    return size;
}

std::optional<size_t> DecodeValueReply(std::string_view reply, char* buf, size_t bufSize) {
    if (reply.empty() || reply.front() != '+') return std::nullopt;
    reply.remove_prefix(1);
    size_t count = 0, pos = 0;
    while (count < bufSize && pos < reply.size()) {
        int high = HexDigitValue(reply[pos]);
        if (high < 0) break;
        int low = pos + 1 < reply.size() ? HexDigitValue(reply[pos + 1]) : -1;
        if (low < 0) {
            buf[count++] = static_cast<char>(high);  // a lone final digit
            break;
        }
        buf[count++] = static_cast<char>(high * 16 + low);
        pos += 2;
    }
    return count;
}

}  // namespace bx::setup
