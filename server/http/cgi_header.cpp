// The end of a CGI program's header section: its first CR LF CR LF. Lines
// ended by LF alone are text of a longer line, not line ends.
#include "server/http/cgi_parts.h"

namespace bx {

namespace {
constexpr std::string_view SectionEnd = "\r\n\r\n";
}

size_t CGIHeaderSplitter::Feed(std::string_view data) {
    if (done_) return 0;
    for (size_t i = 0; i < data.size(); ++i) {
        char c = data[i];
        any_ = true;
        if (c == SectionEnd[matched_]) {
            if (++matched_ == static_cast<int>(SectionEnd.size())) {
                done_ = true;
                return i + 1;
            }
        } else {
            matched_ = c == '\r' ? 1 : 0;
        }
    }
    return data.size();
}

std::string_view CGIHeaderSplitter::Completion() const {
    if (done_) return {};
    if (!any_) return SectionEnd.substr(2);  // the server's own lines are complete
    return SectionEnd.substr(matched_);
}

}  // namespace bx
