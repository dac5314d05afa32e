// Mirrors the request reader's line rules over bytes in memory: whatever
// makes the reader stop reading the head must make the scan complete, or a
// client waiting for its answer would wait for the header deadline instead.
#include "server/http/head_scan.h"

#include <algorithm>
#include <string>

#include "server/http/context.h"
#include "server/http/request.h"
#include "server/http/text_cut.h"

namespace bx {
namespace {

struct ScannedLine {
    std::string text;
    bool cut = false;
    bool bareCR = false;
};

// As Channel::ReadLine from pos: false when the bytes end before the line does.
bool NextLine(std::string_view bytes, size_t& pos, size_t capacity, ScannedLine& line) {
    line.text.clear();
    line.cut = line.bareCR = false;
    const size_t keep = capacity > 0 ? capacity - 1 : 0;
    bool crPending = false;
    auto add = [&](char c) {
        if (line.text.size() < keep)
            line.text.push_back(c);
        else
            line.cut = true;
    };
    for (size_t i = pos; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\n') {
            pos = i + 1;
            return true;
        }
        if (c == '\r') {
            if (crPending) {
                add('\r');
                line.bareCR = true;
            }
            crPending = true;
            continue;
        }
        if (crPending) line.bareCR = true;
        crPending = false;
        add(c);
    }
    return false;
}

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

bool HeadScanner::Complete(std::string_view bytes) {
    ScannedLine line;
    // A line's end is looked for only past the bytes seen before.
    while (phase_ != Phase::Done) {
        if (bytes.find('\n', std::max(next_, searched_)) == std::string_view::npos) {
            searched_ = bytes.size();
            return false;
        }
        switch (phase_) {
            case Phase::RequestLine: {
                NextLine(bytes, next_, RequestLineLength, line);
                firstLineRead_ = true;
                firstLine_ = line.text;
                std::string working(CutText(UpToNul(line.text), WorkingLineLength));
                if (working.empty()) {
                    phase_ = Phase::BlankLines;
                    break;
                }
                RequestLineParts parts;
                // A line without its two spaces is refused on its own.
                phase_ = SplitRequestLine(working, parts) ? Phase::Headers : Phase::Done;
                break;
            }
            case Phase::BlankLines: {
                NextLine(bytes, next_, WorkingLineLength, line);
                std::string_view working = UpToNul(line.text);
                if (working.empty()) break;
                RequestLineParts parts;
                phase_ = SplitRequestLine(working, parts) ? Phase::Headers : Phase::Done;
                break;
            }
            case Phase::Headers: {
                NextLine(bytes, next_, HeaderLineLength, line);
                if (line.cut || line.bareCR || line.text.find('\0') != std::string::npos || line.text.empty()) {
                    phase_ = Phase::Done;
                    break;
                }
                std::string_view value;
                if (MatchHeader(line.text, "Content-Length:", value)) {
                    if (!ParseContentLength(value)) phase_ = Phase::Done;
                } else if (MatchHeader(line.text, "Host:", value)) {
                    if (hostSeen_ || value.size() > HostLength) phase_ = Phase::Done;
                    hostSeen_ = true;
                }
                break;
            }
            case Phase::Done:
                break;
        }
    }
    return true;
}

}  // namespace bx
