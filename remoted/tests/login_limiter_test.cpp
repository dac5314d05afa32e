#include "remoted/login_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace bx::remoted {
namespace {

using Clock = LoginLimiter::Clock;
using std::chrono::seconds;

class LoginLimiterTest : public ::testing::Test {
protected:
    Clock::time_point now{};
    LoginLimiter limiter{[this] { return now; }};

    void Fail(uint32_t address) {
        ASSERT_TRUE(limiter.Begin(address));
        limiter.Finish(address, false);
    }
};

TEST_F(LoginLimiterTest, FiveFailuresPerAddressPerMinute) {
    for (int i = 0; i < MaxFailedLogins; ++i) {
        now = Clock::time_point{} + seconds(i);
        Fail(1);
    }
    now = Clock::time_point{} + seconds(30);
    EXPECT_FALSE(limiter.Begin(1));
    EXPECT_TRUE(limiter.Begin(2)) << "another address is not held back";
    limiter.Finish(2, true);
    now = Clock::time_point{} + seconds(59);
    EXPECT_FALSE(limiter.Begin(1));
    now = Clock::time_point{} + seconds(60);
    EXPECT_TRUE(limiter.Begin(1)) << "the first failure has left the window";
    limiter.Finish(1, false);
    EXPECT_FALSE(limiter.Begin(1));
}

TEST_F(LoginLimiterTest, RightPasswordsNeverCount) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(limiter.Begin(7));
        limiter.Finish(7, true);
    }
    for (int i = 0; i < MaxFailedLogins; ++i) Fail(7);
    EXPECT_FALSE(limiter.Begin(7));
}

TEST_F(LoginLimiterTest, ASixthParallelCheckWaitsForOneToEnd) {
    for (int i = 0; i < MaxFailedLogins; ++i) ASSERT_TRUE(limiter.Begin(9));
    std::atomic<int> result{-1};
    std::thread sixth([&] { result = limiter.Begin(9) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.load(), -1) << "five checks in progress hold every place";
    limiter.Finish(9, true);
    sixth.join();
    EXPECT_EQ(result.load(), 1) << "a right password gives its place to the next";
    limiter.Finish(9, true);
}

TEST_F(LoginLimiterTest, ParallelGuessesCannotPassTheLimit) {
    for (int i = 0; i < MaxFailedLogins; ++i) ASSERT_TRUE(limiter.Begin(11));
    std::atomic<int> result{-1};
    std::thread sixth([&] { result = limiter.Begin(11) ? 1 : 0; });
    for (int i = 0; i < MaxFailedLogins; ++i) limiter.Finish(11, false);
    sixth.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(LoginLimiterTest, ManyAddressesStayBounded) {
    for (uint32_t a = 0; a < MaxTrackedAddresses; ++a) Fail(a);
    EXPECT_FALSE(limiter.Begin(MaxTrackedAddresses)) << "full of recent failures";
    now += seconds(61);
    EXPECT_TRUE(limiter.Begin(MaxTrackedAddresses)) << "expired ones are forgotten";
    limiter.Finish(MaxTrackedAddresses, true);
}

}  // namespace
}  // namespace bx::remoted
