#include <gtest/gtest.h>

#include "server/core/sessions.h"

namespace bx {
namespace {

TEST(ClientCount, LimitRefusesWithoutChangingTheCount) {
    InitClientCount(false);
    SetSessionLimits(2, 5, false);
    EXPECT_EQ(UpdateClientCount(+1), 1u);
    EXPECT_EQ(UpdateClientCount(+1), 2u);
    EXPECT_EQ(UpdateClientCount(+1), 0u);  // refused
    EXPECT_EQ(ClientCount(), 2u);
    EXPECT_EQ(UpdateClientCount(-1), 1u);
    EXPECT_EQ(UpdateClientCount(+1), 2u);  // a place freed up
    EXPECT_EQ(UpdateClientCount(-1), 1u);
    EXPECT_EQ(UpdateClientCount(-1), 0u);
}

TEST(ClientCount, LoweredLimitEndsNoneButRefusesNewOnes) {
    InitClientCount(false);
    SetSessionLimits(3, 5, false);
    for (int i = 0; i < 3; ++i) UpdateClientCount(+1);
    SetSessionLimits(1, 5, false);
    EXPECT_EQ(ClientCount(), 3u);
    EXPECT_EQ(UpdateClientCount(+1), 0u);
    EXPECT_EQ(UpdateClientCount(-1), 2u);
    EXPECT_EQ(UpdateClientCount(+1), 0u);
    EXPECT_EQ(UpdateClientCount(-1), 1u);
    EXPECT_EQ(UpdateClientCount(-1), 0u);
    EXPECT_EQ(UpdateClientCount(+1), 1u);
    UpdateClientCount(-1);
}

TEST(ClientCount, SettingsAreKept) {
    InitClientCount(false);
    SetSessionLimits(7, 33, true);
    EXPECT_EQ(SessionTimeout(), 33u);
    EXPECT_TRUE(ResolveIPEnabled());
    SetSessionLimits(7, 120, false);
    EXPECT_FALSE(ResolveIPEnabled());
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
