// Host-name patterns: "*" any run, "?" one character, ASCII case ignored.
#include "common/text/ascii_case.h"
#include "server/content/domains.h"

namespace bx {

// Greedy match that backtracks only to the latest "*": a later star makes the
// earlier ones' choices final, so the work stays within pattern x host steps.
bool MatchHostPattern(std::string_view pattern, std::string_view host) {
    size_t p = 0, h = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (h < host.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = h;
        } else if (p < pattern.size() && (pattern[p] == '?' || AsciiUpper(pattern[p]) == AsciiUpper(host[h]))) {
            ++p;
            ++h;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            h = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace bx
