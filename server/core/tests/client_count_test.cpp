#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/config/schema.h"
#include "server/core/sessions.h"

namespace bx {
namespace {

PeerAddress Address(const char* text) { return PeerAddress::FromText(text).value(); }

TEST(ClientCount, LimitRefusesWithoutChangingTheCount) {
    InitClientCount(false);
    SetSessionLimits(2, 0);
    EXPECT_EQ(UpdateClientCount(+1), 1u);
    EXPECT_EQ(UpdateClientCount(+1), 2u);
    EXPECT_EQ(UpdateClientCount(+1), 0u);  // refused
    EXPECT_EQ(ClientCount(), 2u);
    EXPECT_EQ(UpdateClientCount(-1), 1u);
    EXPECT_EQ(UpdateClientCount(+1), 2u);  // a place freed up
    EXPECT_EQ(UpdateClientCount(-1), 1u);
    EXPECT_EQ(UpdateClientCount(-1), 0u);
}

// The new limit is compared only when a session is added. With 3 counted and a limit of 1, +1
// fails at 3 and at 2, and passes again once the count has dropped to 0.
TEST(ClientCount, LoweredLimitEndsNoneButRefusesNewOnes) {
    InitClientCount(false);
    SetSessionLimits(3, 0);
    for (int i = 0; i < 3; ++i) UpdateClientCount(+1);
    SetSessionLimits(1, 0);
    EXPECT_EQ(ClientCount(), 3u);
    EXPECT_EQ(UpdateClientCount(+1), 0u);
    EXPECT_EQ(UpdateClientCount(-1), 2u);
    EXPECT_EQ(UpdateClientCount(+1), 0u);
    EXPECT_EQ(UpdateClientCount(-1), 1u);
    EXPECT_EQ(UpdateClientCount(-1), 0u);
    EXPECT_EQ(UpdateClientCount(+1), 1u);
    UpdateClientCount(-1);
}

TEST(ClientCount, OneAddressCannotTakeEveryPlace) {
    InitClientCount(false);
    SetSessionLimits(5, 2);
    const PeerAddress a = Address("127.0.0.1"), b = Address("127.0.0.2");
    EXPECT_EQ(AdmitClient(a), 1u);
    EXPECT_EQ(AdmitClient(a), 2u);
    EXPECT_EQ(AdmitClient(a), 0u);  // refused, nothing counted
    EXPECT_EQ(ClientCount(), 2u);
    EXPECT_EQ(AdmitClient(b), 3u);
    ReleaseClient(a);
    EXPECT_EQ(AdmitClient(a), 3u);  // a place of its own freed up
    SetSessionLimits(5, 0);         // off: only MaxClients holds
    EXPECT_EQ(AdmitClient(a), 4u);
    EXPECT_EQ(AdmitClient(a), 5u);
    EXPECT_EQ(AdmitClient(b), 0u);
    for (const PeerAddress& address : {a, a, a, a, b}) ReleaseClient(address);
    EXPECT_EQ(ClientCount(), 0u);
}

// A host given a /64 may pick a new address in it for every connection:
// the limit counts the /64, an IPv4 client by its whole address.
TEST(ClientCount, IPv6ClientsAreCountedByTheirSlash64) {
    InitClientCount(false);
    SetSessionLimits(10, 2);
    struct Case {
        const char* address;
        uint32_t admitted;  // the count, 0: refused
    } steps[] = {
        {"2001:db8:1:2::1", 1},
        {"2001:db8:1:2:ffff:ffff:ffff:fffe", 2},
        {"2001:db8:1:2:abcd::9", 0},  // a third address of that /64
        {"2001:db8:1:3::1", 3},       // the next /64
        {"::1", 4},
        {"::2", 5},
        {"::3", 0},               // the same /64 as ::1 and ::2
        {"::ffff:127.0.0.1", 6},  // IPv4 clients of a dual-stack socket: their whole address
        {"127.0.0.1", 7},
        {"127.0.0.1", 0},
        {"127.0.0.2", 8},
    };
    for (const auto& step : steps) EXPECT_EQ(AdmitClient(Address(step.address)), step.admitted) << step.address;
    ReleaseClient(Address("2001:db8:1:2::77"));  // any address of the /64 gives its place back
    EXPECT_EQ(AdmitClient(Address("2001:db8:1:2::5")), 8u);
    for (const char* address :
         {"2001:db8:1:2::1", "2001:db8:1:2::5", "2001:db8:1:3::1", "::1", "::2", "127.0.0.1", "127.0.0.1", "127.0.0.2"})
        ReleaseClient(Address(address));
    EXPECT_EQ(ClientCount(), 0u);
    EXPECT_EQ(AdmitClient(Address("::1")), 1u);
    EXPECT_EQ(AdmitClient(Address("::1")), 2u);  // nothing was left counted
    ReleaseClient(Address("::1"));
    ReleaseClient(Address("::1"));
}

TEST(ClientCount, WaitForNoClientsReturnsAsTheLastSessionEnds) {
    InitClientCount(false);
    SetSessionLimits(5, 0);
    EXPECT_TRUE(WaitForNoClients(0));  // none counted: at once
    const PeerAddress a = Address("127.0.0.1");
    AdmitClient(a);
    AdmitClient(a);
    EXPECT_FALSE(WaitForNoClients(10));

    constexpr uint32_t LongWaitMs = 60000;  // a wait that ran out would show as a hang
    bool none = false;
    std::chrono::steady_clock::duration took{};
    std::thread waiter([&] {
        auto start = std::chrono::steady_clock::now();
        none = WaitForNoClients(LongWaitMs);
        took = std::chrono::steady_clock::now() - start;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most often already waiting
    ReleaseClient(a);
    ReleaseClient(a);
    waiter.join();
    EXPECT_TRUE(none);
    EXPECT_LT(took, std::chrono::milliseconds(LongWaitMs / 2));  // woken, not timed out
}

// 100 / 4 gives 25, while 12 / 4 = 3 is raised to 8. A total of 0 also gives 8, not the 0 that
// SetSessionLimits takes as no limit.
TEST(ClientCount, DefaultPerAddressLimitIsAQuarterAtLeastEight) {
    EXPECT_EQ(schema::DefaultMaxClientsPerHost(100), 25u);
    EXPECT_EQ(schema::DefaultMaxClientsPerHost(12), 8u);
    EXPECT_EQ(schema::DefaultMaxClientsPerHost(0), 8u);
}

TEST(ClientCount, FieldIsRightAlignedInSixCharacters) {
    struct Case {
        uint32_t count;
        const char* text;
    } cases[] = {
        {0, "     0"}, {3, "     3"}, {999999, "999999"}, {1000000, "*00000"}, {123456789, "*56789"},
    };
    for (const auto& c : cases) EXPECT_EQ(ClientCountField(c.count), c.text) << c.count;
}

}  // namespace
}  // namespace bx
