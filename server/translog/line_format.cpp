#include <string>

#include "common/console/screen_text.h"
#include "common/text/utf8_cut.h"
#include "common/time/datetime.h"
#include "server/translog/translog_internal.h"

namespace bx {

std::string_view CutText(std::string_view text, size_t capacity) { return CutUTF8(text, capacity); }

std::string FormatLogLine(std::string_view name, std::string_view text) {
    constexpr size_t lineBytes = LogLineCapacity - 1;
    std::string line = LogTimestamp();
    line.reserve(lineBytes);
    line += ' ';
    line += name;
    line += "  ";
    line.resize(CutText(line, lineBytes).size());
    // Client text (request lines, header values, host names) is escaped
    // for every output alike: a CR must not start a forged line.
    AppendLogText(text, line, lineBytes);
    return line;
}

std::string SessionLabel(int socket) {
    constexpr size_t width = 7;
    std::string digits = std::to_string(socket);
    if (digits.size() > width) return "*" + digits.substr(digits.size() - (width - 1));
    return std::string(width - digits.size(), ' ') + digits;
}

}  // namespace bx
