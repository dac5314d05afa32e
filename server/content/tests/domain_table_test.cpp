#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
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

std::string Found(std::string_view host) {
    DomainPtr d = FindDomain(host);
    return d ? d->name : "(none)";
}

class DomainTable : public testing::Test {
protected:
    void TearDown() override { SetDomainTableForTesting({}); }
};

TEST_F(DomainTable, EmptyTableFindsNothing) {
    SetDomainTableForTesting({});
    EXPECT_EQ(FindDomain("site-b"), nullptr);
    EXPECT_EQ(FindDomain(""), nullptr);
}

TEST_F(DomainTable, LastListedIsTriedFirst) {
    SetDomainTableForTesting({Make("A", {"*"}), Make("B", {"site-b"})});
    EXPECT_EQ(Found("site-b"), "B");
    EXPECT_EQ(Found("SITE-B"), "B");
    EXPECT_EQ(Found("other"), "A");
    EXPECT_EQ(Found("site-b:8080"), "A");

    SetDomainTableForTesting({Make("B", {"site-b"}), Make("A", {"*"})});
    EXPECT_EQ(Found("site-b"), "A");
    EXPECT_EQ(Found("other"), "A");
}

TEST_F(DomainTable, NameMatchesIgnoringCase) {
    SetDomainTableForTesting({Make("www.example.org", {})});
    EXPECT_EQ(Found("WWW.Example.ORG"), "www.example.org");
    EXPECT_EQ(Found("www.example.org:80"), "(none)");
    EXPECT_EQ(Found("www.example.or?"), "(none)");  // the name is not a pattern
}

TEST_F(DomainTable, PatternsAsTheyArrive) {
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

TEST_F(DomainTable, EmptyHostMatchesOnlyStarPatterns) {
    SetDomainTableForTesting({Make("stars", {"**"}), Make("q", {"?"}), Make("", {"x"})});
    EXPECT_EQ(Found(""), "stars");
    SetDomainTableForTesting({Make("q", {"?"}), Make("", {"x"})});
    EXPECT_EQ(Found(""), "(none)");  // not even a domain with an empty name
}

TEST_F(DomainTable, AnyPatternOfTheDomainMatches) {
    SetDomainTableForTesting({Make("multi", {"a.example", "b.example", "c*"})});
    EXPECT_EQ(Found("b.example"), "multi");
    EXPECT_EQ(Found("cat"), "multi");
    EXPECT_EQ(Found("d.example"), "(none)");
}

// A request keeps its record across a reload; lookups never see an empty or
// half-built table while tables are swapped.
TEST_F(DomainTable, ReloadWhileRequestsHoldRecords) {
    SetDomainTableForTesting({Make("old", {"*"}, "old-root")});
    DomainPtr held = FindDomain("host");
    ASSERT_NE(held, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                DomainPtr d = FindDomain("host");
                if (!d || d->htmlRoot != d->name + "-root") misses.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        std::string name = i % 2 ? "odd" : "even";
        SetDomainTableForTesting({Make("unused", {"never"}), Make(name, {"*"}, name + "-root")});
    }
    stop = true;
    for (std::thread& r : readers) r.join();

    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(held->name, "old");
    EXPECT_EQ(held->htmlRoot, "old-root");
    EXPECT_EQ(Found("host"), "odd");
}

TEST_F(DomainTable, OldRecordFreedWithItsLastUser) {
    SetDomainTableForTesting({Make("old", {"*"})});
    DomainPtr held = FindDomain("x");
    std::weak_ptr<const Domain> watch = held;
    SetDomainTableForTesting({Make("new", {"*"})});
    EXPECT_FALSE(watch.expired());
    held.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace bx
