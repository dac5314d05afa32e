#include "setup/pages/domain_reach.h"

#include <algorithm>

namespace bx::setup {
namespace {

unsigned char Upper(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? u - ('a' - 'A') : u;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

bool DomainMatchesHost(const DomainHosts& domain, std::string_view host) {
    if (!host.empty() && EqualIgnoringCase(domain.name, host)) return true;
    for (const auto& pattern : domain.names)
        if (PatternCovers(pattern, host)) return true;
    return false;
}

// Every host the pattern matches is matched by the domain.
bool DomainCoversPattern(const DomainHosts& domain, std::string_view pattern) {
    for (const auto& outer : domain.names)
        if (PatternCovers(outer, pattern)) return true;
    // The domain's own name covers only the one literal host.
    return pattern.find_first_of("*?") == std::string_view::npos && !pattern.empty() &&
           EqualIgnoringCase(domain.name, pattern);
}

}  // namespace

// Matched symbol by symbol, the inner pattern's wildcards taken as symbols:
// an outer "*" takes any run of inner symbols (wildcards too), an outer "?"
// one inner character or "?", a letter only the same letter. Each step
// keeps inclusion, so a match proves it.
bool PatternCovers(std::string_view outer, std::string_view inner) {
    const size_t n = outer.size(), m = inner.size();
    // reach[j]: outer[0..i) can produce inner[0..j).
    std::vector<char> reach(m + 1, 0), next(m + 1, 0);
    reach[0] = 1;
    for (size_t i = 0; i < n; ++i) {
        std::fill(next.begin(), next.end(), 0);
        char p = outer[i];
        for (size_t j = 0; j <= m; ++j) {
            if (p == '*') {
                // A star extends any reached prefix by any run.
                if (reach[j] || (j > 0 && next[j - 1])) next[j] = 1;
                continue;
            }
            if (j == 0 || !reach[j - 1]) continue;
            char q = inner[j - 1];
            if (p == '?' ? q != '*' : (q != '*' && q != '?' && Upper(p) == Upper(q))) next[j] = 1;
        }
        reach.swap(next);
    }
    return reach[m] != 0;
}

std::vector<std::optional<size_t>> UnreachableDomains(const std::vector<DomainHosts>& domains) {
    std::vector<std::optional<size_t>> result(domains.size());
    for (size_t i = 0; i < domains.size(); ++i) {
        const DomainHosts& domain = domains[i];
        // Tried before it: the entries after it, the last one first.
        for (size_t k = domains.size(); k-- > i + 1;) {
            const DomainHosts& earlier = domains[k];
            bool covered = domain.name.empty() || DomainMatchesHost(earlier, domain.name);
            for (const auto& pattern : domain.names) covered = covered && DomainCoversPattern(earlier, pattern);
            if (covered) {
                result[i] = k;
                break;
            }
        }
    }
    return result;
}

}  // namespace bx::setup
