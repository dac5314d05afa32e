/*
 * Checks two rules from tables of rows: whether one host pattern takes in each name another can
 * match, and which domains can never be selected because a domain tried before them takes all
 * their names. A failed row prints its patterns or its title.
 */
#include "setup/pages/domain_reach.h"

#include <gtest/gtest.h>

namespace bx::setup {
namespace {

struct CoverCase {
    const char* outer;
    const char* inner;
    bool covers;
};

TEST(PatternCovers, ProvesInclusionOnly) {
    // Inclusion is about all names a pattern can match: "*b" also matches plain "b", which "?b"
    // does not, so only the reverse holds.
    const std::vector<CoverCase> cases = {
        {"*", "*.a.org", true},       {"*.a.org", "*.a.org", true}, {"*.a.org", "x.a.org", true},
        {"*.a.org", "*.b.org", false}, {"?b", "*b", false},         {"*b", "?b", true},
        {"a*", "?b", false},          {"*.ORG", "x.org", true},     {"*", "", true},
        {"x", "", false},             {"**", "abc", true},          {"a?c", "abc", true},
        {"a?c", "a*c", false},        {"*.a.org", "a.org", false},  {"a*b*c", "a*x*b?c", true},
    };
    for (const auto& c : cases) EXPECT_EQ(PatternCovers(c.outer, c.inner), c.covers) << c.outer << " / " << c.inner;
}

struct ReachCase {
    const char* name;
    std::vector<DomainHosts> domains;
    std::vector<std::optional<size_t>> unreachable;
};

TEST(UnreachableDomains, AnEarlierTriedDomainThatTakesEverything) {
    // Domains are tried from the last to the first, and a result is the index of the one in the
    // way. For x, all2, all1 that is 2 for both others.
    const std::vector<ReachCase> cases = {
        {"catch-all tried last", {{"all", {"*"}}, {"blog", {"blog.test"}}}, {std::nullopt, std::nullopt}},
        {"catch-all tried first", {{"blog", {"blog.test"}}, {"all", {"*"}}}, {1u, std::nullopt}},
        {"own name still selects", {{"a", {"a.org"}}, {"b", {"*.org"}}}, {std::nullopt, std::nullopt}},
        {"own name covered too", {{"a", {"a.org"}}, {"b", {"*.org", "a"}}}, {1u, std::nullopt}},
        {"name case ignored", {{"Site", {}}, {"other", {"site"}}}, {1u, std::nullopt}},
        {"the first tried is named", {{"x", {"x.test"}}, {"all2", {"*"}}, {"all1", {"*"}}}, {2u, 2u, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(UnreachableDomains(c.domains), c.unreachable) << c.name;
}

}  // namespace
}  // namespace bx::setup
