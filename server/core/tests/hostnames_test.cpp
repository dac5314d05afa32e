#include "server/core/hostnames.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace bx {
namespace {

uint32_t Address(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// A fake reverse lookup that counts calls per address.
struct FakeResolver {
    std::mutex lock;
    std::map<uint32_t, int> calls;
    std::map<uint32_t, std::string> names;
    std::atomic<bool> hold{false};

    int Calls(uint32_t a) {
        std::lock_guard<std::mutex> g(lock);
        return calls[a];
    }
};

FakeResolver& Fake() {
    static FakeResolver* fake = new FakeResolver;
    return *fake;
}

class HostNameCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SetHostNameLookup([](uint32_t a) {
            FakeResolver& f = Fake();
            while (f.hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard<std::mutex> g(f.lock);
            ++f.calls[a];
            return f.names.count(a) ? f.names[a] : std::string();
        });
        ASSERT_TRUE(StartHostNameCache());
    }
    static void Name(uint32_t a, const std::string& n) {
        std::lock_guard<std::mutex> g(Fake().lock);
        Fake().names[a] = n;
    }
    // Waits until the lookup of a has run (or 3 s).
    static void WaitLookedUp(uint32_t a) {
        for (int i = 0; i < 300 && Fake().Calls(a) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

TEST_F(HostNameCacheTest, UnknownAddressHasNoName) {
    EXPECT_EQ(GetHostName(Address("10.9.9.9")), "");
    EXPECT_EQ(Fake().Calls(Address("10.9.9.9")), 0);
}

TEST_F(HostNameCacheTest, NameIsEmptyUntilTheLookupEndsThenKnown) {
    uint32_t a = Address("10.0.0.1");
    Name(a, "one.example");
    Fake().hold = true;
    RequestHostName(a);
    EXPECT_EQ(GetHostName(a), "");  // never waits for the lookup
    Fake().hold = false;
    WaitLookedUp(a);
    EXPECT_EQ(GetHostName(a), "one.example");
}

TEST_F(HostNameCacheTest, ManyRequestsFromOneAddressCauseOneLookup) {
    uint32_t a = Address("10.0.0.2");
    Name(a, "two.example");
    for (int i = 0; i < 20; ++i) RequestHostName(a);
    WaitLookedUp(a);
    for (int i = 0; i < 5; ++i) RequestHostName(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Fake().Calls(a), 1);
    EXPECT_EQ(GetHostName(a), "two.example");
}

TEST_F(HostNameCacheTest, FailedLookupStaysEmptyAndIsNotRepeated) {
    uint32_t a = Address("10.0.0.3");
    RequestHostName(a);
    WaitLookedUp(a);
    RequestHostName(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(GetHostName(a), "");
    EXPECT_EQ(Fake().Calls(a), 1);
}

TEST_F(HostNameCacheTest, ReleaseOfTheLastReferenceRemovesTheEntry) {
    uint32_t a = Address("10.0.0.4");
    Name(a, "four.example");
    RequestHostName(a);
    WaitLookedUp(a);
    EXPECT_EQ(GetHostName(a), "four.example");
    ReleaseHostName(a);
    EXPECT_EQ(GetHostName(a), "");
    RequestHostName(a);  // a new entry: looked up again
    for (int i = 0; i < 300 && Fake().Calls(a) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Fake().Calls(a), 2);
}

TEST_F(HostNameCacheTest, EntryRemovedWhileWaitingIsSkipped) {
    uint32_t a = Address("10.0.0.5"), b = Address("10.0.0.6");
    Name(b, "six.example");
    Fake().hold = true;
    RequestHostName(Address("10.0.0.7"));  // occupies the thread
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RequestHostName(a);
    RequestHostName(b);
    ReleaseHostName(a);  // gone before its turn
    Fake().hold = false;
    WaitLookedUp(b);
    EXPECT_EQ(Fake().Calls(a), 0);
    EXPECT_EQ(GetHostName(b), "six.example");
}

TEST_F(HostNameCacheTest, LongNamesAreCut) {
    uint32_t a = Address("10.0.0.8");
    Name(a, std::string(700, 'x'));
    RequestHostName(a);
    WaitLookedUp(a);
    EXPECT_EQ(GetHostName(a).size(), HostNameLength - 1);
}

}  // namespace
}  // namespace bx
