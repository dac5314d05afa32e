#include "remoted/session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace bx::remoted {
namespace {

using namespace std::chrono_literals;

// Everything the session sent until it returned (it never closes the socket itself).
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
        settings_ = std::make_shared<Settings>();
    }
    void TearDown() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    // Returns after limitMs without new bytes, or at the end of the stream.
    std::string ReadAll(int limitMs) {
        std::string out;
        char buffer[4096];
        pollfd p{fds_[1], POLLIN, 0};
        while (poll(&p, 1, limitMs) > 0) {
            ssize_t n = recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

    int fds_[2];
    std::shared_ptr<Settings> settings_;
    LoginLimiter limiter_;
};

TEST_F(SessionTest, GreetsAndAnswersPipelinedLinesInOrder) {
    const std::string input = "AX\r\nQ\r\nAY\r\n";
    ASSERT_EQ(send(fds_[1], input.data(), input.size(), 0), static_cast<ssize_t>(input.size()));
    Conversation c(settings_, limiter_, PeerAddress::FromIPv4(1), "test");
    RunSession(fds_[0], c, 5000ms);
    EXPECT_EQ(ReadAll(100), "+\r\n-\r\n+\r\n");
}

TEST_F(SessionTest, AnIdleConnectionEnds) {
    Conversation c(settings_, limiter_, PeerAddress::FromIPv4(1), "test");
    auto start = std::chrono::steady_clock::now();
    // A line that never ends does not count as activity.
    std::thread client([&] {
        for (int i = 0; i < 6; ++i) {
            std::this_thread::sleep_for(50ms);
            if (send(fds_[1], "A", 1, MSG_NOSIGNAL) != 1) break;
        }
    });
    EXPECT_EQ(RunSession(fds_[0], c, 400ms, 5000ms), SessionEnd::Idle);
    auto took = std::chrono::steady_clock::now() - start;
    client.join();
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 5000ms);
    EXPECT_EQ(ReadAll(100), "+\r\n");
}

TEST_F(SessionTest, NoLoginInTimeEnds) {
    Conversation c(settings_, limiter_, PeerAddress::FromIPv4(1), "test");
    std::thread client([&] {
        // Lines keep it busy, but none is a right password.
        for (int i = 0; i < 2; ++i) {
            std::this_thread::sleep_for(50ms);
            if (send(fds_[1], "Q", 1, MSG_NOSIGNAL) != 1) break;
        }
    });
    EXPECT_EQ(RunSession(fds_[0], c, 5000ms, 300ms), SessionEnd::NoLoginInTime);
    client.join();
    EXPECT_EQ(ReadAll(100), "+\r\n");
}

TEST_F(SessionTest, EndsWhenTheClientGoes) {
    shutdown(fds_[1], SHUT_WR);
    Conversation c(settings_, limiter_, PeerAddress::FromIPv4(1), "test");
    auto start = std::chrono::steady_clock::now();
    RunSession(fds_[0], c, 10000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
}

TEST_F(SessionTest, AClientThatStopsReadingCannotHoldTheSessionForEver) {
    // Fill the socket's buffers, then ask for more: the send gives up at the limit.
    std::string big(1 << 20, 'x');
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendLine(fds_[0], big, 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
}

}  // namespace
}  // namespace bx::remoted
