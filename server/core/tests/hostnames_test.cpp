/*
 * Checks the host name cache against a fake reverse lookup, so no real name service is asked. A
 * test gives the fake a name, requests the address, waits until lookups have settled, then
 * compares the cached name and the number of lookups made. The fake and the cache are shared by
 * the whole suite and are not reset between tests. Each test therefore uses addresses of its own,
 * or call counts and entries left by another would spoil its expectations.
 */
#include "server/core/hostnames.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace bx {
namespace {

PeerAddress Address(const char* text) { return PeerAddress::FromText(text).value(); }

// A fake reverse lookup that counts calls per address; while held, a
// lookup waits inside until it is let go.
struct FakeResolver {
    std::mutex lock;
    std::condition_variable changed;
    // By the address's text.
    std::map<std::string, int> calls;
    std::map<std::string, std::string> names;
    bool hold = false;
    int inside = 0;  // lookups waiting on the hold

    int Calls(const PeerAddress& a) {
        std::lock_guard<std::mutex> g(lock);
        // An address never looked up reads as 0, since operator[] inserts a zero count.
        return calls[a.Text(false)];
    }
    void Hold(bool on) {
        std::lock_guard<std::mutex> g(lock);
        hold = on;
        changed.notify_all();
    }
    void WaitInside() {
        std::unique_lock<std::mutex> g(lock);
        // Needs a hold in place: without one, Look raises and lowers inside under a single lock,
        // and this wait would never see it above zero.
        changed.wait(g, [this] { return inside > 0; });
    }
    std::string Look(const PeerAddress& address) {
        const std::string a = address.Text(false);
        std::unique_lock<std::mutex> g(lock);
        ++inside;
        changed.notify_all();
        changed.wait(g, [this] { return !hold; });
        --inside;
        // Counted only after the hold is lifted, so a lookup still held does not show in Calls
        // yet.
        ++calls[a];
        return names.count(a) ? names[a] : std::string();
    }
};

FakeResolver& Fake() {
    // Never deleted, so a lookup still running while the program exits finds it intact.
    static FakeResolver* fake = new FakeResolver;
    return *fake;
}

class HostNameCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Installed before the cache starts, so that even the first request goes to the fake.
        SetHostNameLookup([](const PeerAddress& a) { return Fake().Look(a); });
        ASSERT_TRUE(StartHostNameCache());
    }
    // Call it before requesting the address: a lookup that finds no name leaves an empty result,
    // which is not looked up again while the entry lives.
    static void Name(const PeerAddress& a, const std::string& n) {
        std::lock_guard<std::mutex> g(Fake().lock);
        Fake().names[a.Text(false)] = n;
    }
    // Every lookup asked for so far has ended.
    static void WaitLookedUp() { WaitHostNamesSettled(); }
};

TEST_F(HostNameCacheTest, UnknownAddressHasNoName) {
    EXPECT_EQ(GetHostName(Address("10.9.9.9")), "");
    EXPECT_EQ(Fake().Calls(Address("10.9.9.9")), 0);
}

TEST_F(HostNameCacheTest, NameIsEmptyUntilTheLookupEndsThenKnown) {
    PeerAddress a = Address("10.0.0.1");
    Name(a, "one.example");
    Fake().Hold(true);
    RequestHostName(a);
    EXPECT_EQ(GetHostName(a), "");  // never waits for the lookup
    // The hold must be lifted before the wait, which could not end while a lookup is held.
    Fake().Hold(false);
    WaitLookedUp();
    EXPECT_EQ(GetHostName(a), "one.example");
}

TEST_F(HostNameCacheTest, ManyRequestsFromOneAddressCauseOneLookup) {
    PeerAddress a = Address("10.0.0.2");
    Name(a, "two.example");
    for (int i = 0; i < 20; ++i) RequestHostName(a);
    WaitLookedUp();
    // The first 20 requests may meet a lookup still pending; these 5 meet a finished one. Neither
    // group may add a call.
    for (int i = 0; i < 5; ++i) RequestHostName(a);
    WaitLookedUp();
    EXPECT_EQ(Fake().Calls(a), 1);
    EXPECT_EQ(GetHostName(a), "two.example");
}

TEST_F(HostNameCacheTest, FailedLookupStaysEmptyAndIsNotRepeated) {
    PeerAddress a = Address("10.0.0.3");
    // No name was given to the fake, so its empty answer stands for the failure.
    RequestHostName(a);
    WaitLookedUp();
    RequestHostName(a);
    WaitLookedUp();
    EXPECT_EQ(GetHostName(a), "");
    EXPECT_EQ(Fake().Calls(a), 1);
}

TEST_F(HostNameCacheTest, ReleaseOfTheLastReferenceRemovesTheEntry) {
    PeerAddress a = Address("10.0.0.4");
    Name(a, "four.example");
    RequestHostName(a);
    WaitLookedUp();
    EXPECT_EQ(GetHostName(a), "four.example");
    ReleaseHostName(a);
    EXPECT_EQ(GetHostName(a), "");
    RequestHostName(a);  // a new entry: looked up again
    WaitLookedUp();
    // One call from before the release and one from after it.
    EXPECT_EQ(Fake().Calls(a), 2);
}

TEST_F(HostNameCacheTest, EntryRemovedWhileWaitingIsSkipped) {
    PeerAddress a = Address("10.0.0.5"), b = Address("10.0.0.6");
    Name(b, "six.example");
    Fake().Hold(true);
    RequestHostName(Address("10.0.0.7"));  // occupies the thread
    Fake().WaitInside();
    RequestHostName(a);
    RequestHostName(b);
    ReleaseHostName(a);  // gone before its turn
    Fake().Hold(false);
    WaitLookedUp();
    EXPECT_EQ(Fake().Calls(a), 0);
    EXPECT_EQ(GetHostName(b), "six.example");
}

TEST_F(HostNameCacheTest, LongNamesAreCut) {
    PeerAddress a = Address("10.0.0.8");
    // Tests a cut only while HostNameLength is at most 700.
    Name(a, std::string(700, 'x'));
    RequestHostName(a);
    WaitLookedUp();
    EXPECT_EQ(GetHostName(a).size(), HostNameLength - 1);
}

TEST_F(HostNameCacheTest, IPv6AddressesAreKeptApartFromIPv4) {
    // 2001:db8:: begins with the bytes of 32.1.13.184: one must not find the other's entry.
    PeerAddress six = Address("2001:db8::"), four = Address("32.1.13.184"), near = Address("2001:db8::1");
    Name(six, "six.example");
    Name(four, "four.example");
    RequestHostName(six);
    RequestHostName(four);
    WaitLookedUp();
    EXPECT_EQ(GetHostName(six), "six.example");
    EXPECT_EQ(GetHostName(four), "four.example");
    EXPECT_EQ(GetHostName(near), "");  // another address of the same /64 has an entry of its own
    // Adds a second reference without a second lookup, which is why two releases follow.
    RequestHostName(six);
    WaitLookedUp();
    EXPECT_EQ(Fake().Calls(six), 1);
    ReleaseHostName(six);
    ReleaseHostName(six);
    EXPECT_EQ(GetHostName(six), "");
    EXPECT_EQ(GetHostName(four), "four.example");
    ReleaseHostName(four);
}

TEST_F(HostNameCacheTest, MappedIPv4IsTheIPv4Entry) {
    PeerAddress plain = Address("10.0.0.9"), mapped = Address("::ffff:10.0.0.9");
    Name(plain, "nine.example");
    RequestHostName(mapped);
    WaitLookedUp();
    EXPECT_EQ(GetHostName(plain), "nine.example");
    // Gives back, through the plain form, the reference taken through the mapped one.
    ReleaseHostName(plain);
    EXPECT_EQ(Fake().Calls(plain), 1);
}

}  // namespace
}  // namespace bx
