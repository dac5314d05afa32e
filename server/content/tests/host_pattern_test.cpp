/*
 * Checks MatchHostPattern, which compares one pattern with one host. The rows of a table run as
 * separate parameterised tests and settle that the whole host must match, that a star covers an
 * empty run too, that a question mark takes exactly one character and that case is ignored for
 * ASCII letters only. A last test guards against slow backtracking.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "server/content/domains.h"

namespace bx {
namespace {

struct PatternCase {
    const char* name;
    std::string_view pattern;
    std::string_view host;
    bool matches;
};

const PatternCase PatternCases[] = {
    {"exact", "site-b", "site-b", true},
    {"letter case ignored", "site-b", "SITE-B", true},
    {"pattern upper, host lower", "SITE-B", "site-b", true},
    {"port suffix is part of the host", "site-b", "site-b:8080", false},
    {"star covers a port suffix", "site-b*", "site-b:8080", true},
    {"star matches an empty run", "site-b*", "site-b", true},
    {"star in front", "*.example.org", "www.example.org", true},
    {"star in front needs the rest", "*.example.org", "example.org", false},
    {"question mark is one character", "site-?", "site-b", true},
    {"question mark is not zero characters", "site-?", "site-", false},
    {"question mark is not two characters", "site-?", "site-bb", false},
    {"whole host must match", "site", "site-b", false},
    {"host shorter than pattern", "site-b", "site", false},
    {"lone star matches anything", "*", "anything:80", true},
    {"lone star matches the empty host", "*", "", true},
    {"stars only match the empty host", "***", "", true},
    {"question mark never matches the empty host", "?", "", false},
    {"name never matches the empty host", "a", "", false},
    {"empty pattern matches only the empty host", "", "", true},
    {"empty pattern against a host", "", "x", false},
    {"star then literal backtracks", "*b", "abab", true},
    {"star in the middle", "a*c", "abbbc", true},
    {"star in the middle fails", "a*c", "abbbd", false},
    {"non-letters compare exactly", "a_b", "A_B", true},
    {"case folding is ASCII only", "\xc3\xa9", "\xc3\x89", false},
};

class HostPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(HostPattern, Matches) {
    const PatternCase& c = GetParam();
    EXPECT_EQ(MatchHostPattern(c.pattern, c.host), c.matches) << c.pattern << " vs " << c.host;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostPattern, testing::ValuesIn(PatternCases),
                         [](const testing::TestParamInfo<PatternCase>& info) {
                             // GoogleTest accepts letters, digits and underscores here and needs
                             // distinct names, so "star in front" becomes star_in_front. Two row
                             // names that differ only in punctuation would collide.
                             std::string name;
                             // isalnum is undefined for negative values, hence the cast to
                             // unsigned char.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Patterns of many stars against a long host that fails at the end must
// not take exponential time (a recursive matcher would hang here).
TEST(HostPatternBacktracking, ManyStarsFailFast) {
    // Forty "*a" and one "*b" can be laid over 4000 letters in a huge number of ways, and without
    // a b in the host all of them fail. One b added at the end makes the same pattern match, so a
    // matcher that simply gives up early does not pass.
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += "*a";
    pattern += "*b";
    std::string host(4000, 'a');
    EXPECT_FALSE(MatchHostPattern(pattern, host));
    host += 'b';
    EXPECT_TRUE(MatchHostPattern(pattern, host));
}

}  // namespace
}  // namespace bx
