/*
 * Checks how sessions are counted and refused, how a wait for the last one ends, and the
 * arithmetic of the default limit and the count field. The count and limits are shared by the
 * whole process, so the tests that touch them start with InitClientCount and SetSessionLimits and
 * bring the count back to 0. A result of 0 is ambiguous: after +1 it means refused, after -1 it is
 * the real count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/config/schema.h"
#include "server/core/sessions.h"

namespace bx {
namespace {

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
    const uint32_t a = 0x0100007F, b = 0x0200007F;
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
    // Four places of a and one of b are held here, so the releases match the admissions address by
    // address.
    for (uint32_t address : {a, a, a, a, b}) ReleaseClient(address);
    EXPECT_EQ(ClientCount(), 0u);
}

TEST(ClientCount, WaitForNoClientsReturnsAsTheLastSessionEnds) {
    InitClientCount(false);
    SetSessionLimits(5, 0);
    EXPECT_TRUE(WaitForNoClients(0));  // none counted: at once
    const uint32_t a = 0x0100007F;
    AdmitClient(a);
    AdmitClient(a);
    EXPECT_FALSE(WaitForNoClients(10));

    constexpr uint32_t LongWaitMs = 60000;  // a wait that ran out would show as a hang
    // Written by the waiter thread and read only after join, which orders the accesses without a
    // lock.
    bool none = false;
    std::chrono::steady_clock::duration took{};
    std::thread waiter([&] {
        auto start = std::chrono::steady_clock::now();
        none = WaitForNoClients(LongWaitMs);
        took = std::chrono::steady_clock::now() - start;
    });
    // Either order passes: if the releases come first, the wait finds 0 and returns at once.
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
