#include "remoted/login_limiter.h"

#include <gtest/gtest.h>

namespace bx::remoted {
namespace {

using Clock = LoginLimiter::Clock;
using std::chrono::seconds;

TEST(LoginLimiter, FiveFailuresPerAddressPerMinute) {
    LoginLimiter limiter;
    const Clock::time_point t0{};
    for (int i = 0; i < MaxFailedLogins; ++i) EXPECT_TRUE(limiter.TryBegin(1, t0 + seconds(i)));
    EXPECT_FALSE(limiter.TryBegin(1, t0 + seconds(30)));
    EXPECT_TRUE(limiter.TryBegin(2, t0 + seconds(30))) << "another address is not held back";
    EXPECT_FALSE(limiter.TryBegin(1, t0 + seconds(59)));
    EXPECT_TRUE(limiter.TryBegin(1, t0 + seconds(60))) << "the first failure has left the window";
    EXPECT_FALSE(limiter.TryBegin(1, t0 + seconds(60)));
}

TEST(LoginLimiter, ARightPasswordGivesItsPlaceBack) {
    LoginLimiter limiter;
    const Clock::time_point t0{};
    for (int i = 0; i < 20; ++i) {
        auto token = limiter.TryBegin(7, t0 + seconds(i));
        ASSERT_TRUE(token);
        limiter.Succeeded(7, *token);
    }
    for (int i = 0; i < MaxFailedLogins; ++i) EXPECT_TRUE(limiter.TryBegin(7, t0 + seconds(30)));
    EXPECT_FALSE(limiter.TryBegin(7, t0 + seconds(30)));
}

TEST(LoginLimiter, ParallelAttemptsCannotPassTheLimit) {
    LoginLimiter limiter;
    const Clock::time_point t0{};
    // Checks still running count: the sixth is refused before any has failed.
    int begun = 0;
    for (int i = 0; i < 10; ++i) begun += limiter.TryBegin(9, t0) ? 1 : 0;
    EXPECT_EQ(begun, MaxFailedLogins);
}

TEST(LoginLimiter, ManyAddressesStayBounded) {
    LoginLimiter limiter;
    const Clock::time_point t0{};
    for (uint32_t a = 0; a < MaxTrackedAddresses; ++a) EXPECT_TRUE(limiter.TryBegin(a, t0));
    EXPECT_FALSE(limiter.TryBegin(MaxTrackedAddresses, t0 + seconds(1))) << "full of recent failures";
    EXPECT_TRUE(limiter.TryBegin(MaxTrackedAddresses, t0 + seconds(61))) << "expired ones are forgotten";
}

}  // namespace
}  // namespace bx::remoted
