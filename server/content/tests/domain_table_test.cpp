/*
 * Checks which domain a table picks for a host, using records built by hand. The tests share one
 * global table: SetDomainTableForTesting replaces it, the lookup helpers read it, and the fixture
 * puts an empty one back after each test. The cases cover the order of trial, matching by name and
 * by pattern, the empty host and the lifetime of a record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/content/domains.h"

namespace bx {
namespace {

Domain Make(std::string name, std::vector<std::string> names, std::string root = "HTMLRoot") {
    Domain d;
    d.name = std::move(name);
    d.names = std::move(names);
    d.htmlRoot = root;
    d.cgiDirectory = root + "/cgi-bin";
    return d;
}

// Starts as an empty table and not as a null pointer, because the lookup helper dereferences it
// unchecked.
DomainTablePtr table = MakeDomainTable({});

void SetDomainTableForTesting(std::vector<Domain> listed) { table = MakeDomainTable(std::move(listed)); }
DomainPtr FindDomain(std::string_view host) { return bx::FindDomain(*table, host); }

std::string Found(std::string_view host) {
    DomainPtr d = FindDomain(host);
    return d ? d->name : "(none)";
}

class DomainLookup : public testing::Test {
protected:
    void TearDown() override { SetDomainTableForTesting({}); }
};

TEST_F(DomainLookup, EmptyTableFindsNothing) {
    SetDomainTableForTesting({});
    EXPECT_EQ(FindDomain("site-b"), nullptr);
    EXPECT_EQ(FindDomain(""), nullptr);
}

// The same two domains are listed in both orders. With A last, its "*" also takes "site-b". The
// port is not stripped, so "site-b:8080" misses B and falls through to A.
TEST_F(DomainLookup, LastListedIsTriedFirst) {
    SetDomainTableForTesting({Make("A", {"*"}), Make("B", {"site-b"})});
    EXPECT_EQ(Found("site-b"), "B");
    EXPECT_EQ(Found("SITE-B"), "B");
    EXPECT_EQ(Found("other"), "A");
    EXPECT_EQ(Found("site-b:8080"), "A");

    SetDomainTableForTesting({Make("B", {"site-b"}), Make("A", {"*"})});
    EXPECT_EQ(Found("site-b"), "A");
    EXPECT_EQ(Found("other"), "A");
}

// With no patterns listed, only the domain's own name can match.
TEST_F(DomainLookup, NameMatchesIgnoringCase) {
    SetDomainTableForTesting({Make("www.example.org", {})});
    EXPECT_EQ(Found("WWW.Example.ORG"), "www.example.org");
    EXPECT_EQ(Found("www.example.org:80"), "(none)");
    EXPECT_EQ(Found("www.example.or?"), "(none)");  // the name is not a pattern
}

TEST_F(DomainLookup, PatternsAsTheyArrive) {
    struct Case {
        std::string_view host;
        const char* plain;    // domain with the pattern 'site-b'
        const char* starred;  // domain with the pattern 'site-b*'
    };
    const Case cases[] = {
        {"site-b", "plain", "starred"},   {"SITE-B", "plain", "starred"}, {"site-b:8080", "(none)", "starred"},
        {"site-bx", "(none)", "starred"}, {"site", "(none)", "(none)"},
    };
    for (const Case& c : cases) {
        SetDomainTableForTesting({Make("plain", {"site-b"})});
        EXPECT_EQ(Found(c.host), c.plain) << c.host;
        SetDomainTableForTesting({Make("starred", {"site-b*"})});
        EXPECT_EQ(Found(c.host), c.starred) << c.host;
    }
}

TEST_F(DomainLookup, EmptyHostMatchesOnlyStarPatterns) {
    // The nameless domain is listed last and so tried first, yet it is passed over; "?" needs one
    // character, which leaves "**".
    SetDomainTableForTesting({Make("stars", {"**"}), Make("q", {"?"}), Make("", {"x"})});
    EXPECT_EQ(Found(""), "stars");
    SetDomainTableForTesting({Make("q", {"?"}), Make("", {"x"})});
    EXPECT_EQ(Found(""), "(none)");  // not even a domain with an empty name
}

TEST_F(DomainLookup, AnyPatternOfTheDomainMatches) {
    SetDomainTableForTesting({Make("multi", {"a.example", "b.example", "c*"})});
    EXPECT_EQ(Found("b.example"), "multi");
    EXPECT_EQ(Found("cat"), "multi");
    EXPECT_EQ(Found("d.example"), "(none)");
}

TEST_F(DomainLookup, OldRecordFreedWithItsLastUser) {
    SetDomainTableForTesting({Make("old", {"*"})});
    DomainPtr held = FindDomain("x");
    // A weak pointer watches the record without owning it, so held alone keeps it alive once the
    // table is replaced.
    std::weak_ptr<const Domain> watch = held;
    SetDomainTableForTesting({Make("new", {"*"})});
    EXPECT_FALSE(watch.expired());
    held.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace bx
