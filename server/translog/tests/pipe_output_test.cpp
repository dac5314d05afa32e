/*
 * Checks the pipe output with a reader in the same process. The fixture starts a context at the
 * pipe level; the first line logged gets the FIFO made, OpenReader attaches to it, and the wait
 * helpers collect what arrives until a marker shows up. Lines without a reader are dropped, so a
 * test has to see a probe come through before it may expect a certain line.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "server/translog/tests/test_directory.h"
#include "server/translog/translog_internal.h"

namespace bx {
namespace {

using test::WaitFor;

constexpr int LimitMs = 10000;

class FifoOutput : public ::testing::Test {
protected:
    void SetUp() override {
        // The FIFO takes its name from the program name, so this comes before the first line.
        SetLogProgramName("Bramblex", 2);
        context_ = CreateLogContext();
        id_ = CreateLogID(context_, "   pipe");
        StartTransactionLogging(context_, "", LogLevelPipe);
    }
    void TearDown() override {
        // Still -1 when the test opened no reader or closed it itself.
        if (reader_ >= 0) close(reader_);
        StartTransactionLogging(context_, "", 0);
        DiscardLogContext(context_);
    }

    void OpenReader() {
        LogTransaction(id_, "starts the writer");
        ASSERT_TRUE(WaitFor([] { return test::Exists(PipePath()); }));
        // With O_NONBLOCK, opening the read end returns at once even if no writer has the FIFO
        // open; without it the open would wait for one.
        reader_ = open(PipePath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader_, 0);
    }

    // Reads what is there within a short wait.
    std::string ReadSome(int waitMs = 50) {
        pollfd p{reader_, POLLIN, 0};
        // A timeout and a failed poll both count as nothing received.
        if (poll(&p, 1, waitMs) <= 0) return {};
        char buffer[65536];
        ssize_t n = read(reader_, buffer, sizeof buffer);
        // read gives 0 when no writer has the FIFO open, which also comes back as empty text.
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    // Logs probes until one reaches the reader: the writer has connected.
    std::string WaitUntilConnected() {
        std::string received;
        bool ok = WaitFor(
            [&] {
                // Sent anew each round, because a probe logged before the writer connects is lost.
                LogTransaction(id_, "probe");
                received += ReadSome();
                return received.find("probe\r\n") != std::string::npos;
            },
            LimitMs);
        EXPECT_TRUE(ok);
        return received;
    }

    std::string ReadUntil(const std::string& marker) {
        std::string received;
        EXPECT_TRUE(WaitFor(
            [&] {
                // Pieces are joined before the search, since one read may end in the middle of the
                // marker.
                received += ReadSome();
                return received.find(marker) != std::string::npos;
            },
            LimitMs));
        return received;
    }

    LogContextPtr context_;
    LogIDPtr id_;
    int reader_ = -1;
};

TEST_F(FifoOutput, FifoIsNamedAfterTheProgramAndPrivate) {
    EXPECT_EQ(std::filesystem::path(PipePath()).filename(), "BramblexTransLog");
    LogTransaction(id_, "starts the writer");
    ASSERT_TRUE(WaitFor([] { return test::Exists(PipePath()); }));
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a FIFO would fail the check.
    ASSERT_EQ(lstat(PipePath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FifoOutput, WithoutReaderLinesAreDroppedAndNothingBlocks) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5000; ++i) LogTransaction(id_, "nobody reads this");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(LimitMs));
}

TEST_F(FifoOutput, ReaderReceivesLinesEndingInCrLf) {
    // An ASSERT inside OpenReader returns only from the helper; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(OpenReader());
    WaitUntilConnected();
    LogTransaction(id_, "alpha");
    LogTransaction(id_, "beta");
    std::string received = ReadUntil("beta\r\n");
    // Four blanks before "pipe": one after the time and three from the seven-column id.
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d    pipe  alpha\r\n)");
    EXPECT_TRUE(std::regex_search(received, line)) << received;
    EXPECT_LT(received.find("alpha\r\n"), received.find("beta\r\n"));
}

TEST_F(FifoOutput, ANewReaderContinuesWhenTheFirstLeaves) {
    ASSERT_NO_FATAL_FAILURE(OpenReader());
    WaitUntilConnected();
    close(reader_);
    reader_ = -1;
    LogTransaction(id_, "lost with the reader");  // this write finds the reader gone
    ASSERT_NO_FATAL_FAILURE(OpenReader());
    // The writer has to connect again for the second reader, so probes come first here too.
    WaitUntilConnected();
    LogTransaction(id_, "for the second reader");
    ReadUntil("for the second reader\r\n");
}

TEST_F(FifoOutput, AReaderThatStopsReadingNeverBlocksTheServer) {
    ASSERT_NO_FATAL_FAILURE(OpenReader());
    WaitUntilConnected();
    auto start = std::chrono::steady_clock::now();
    // 5000 lines of 900 bytes make 4.5 MB, far beyond what a pipe holds, so the writer is sure to
    // find it full.
    for (int i = 0; i < 5000; ++i) LogTransaction(id_, std::string(900, 'x'));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(LimitMs));
    // Once it reads again, lines flow again.
    std::string received;
    EXPECT_TRUE(WaitFor(
        [&] {
            LogTransaction(id_, "flowing again");
            // Empties the backlog in each round, waiting up to 50 ms for the first piece and 1 ms
            // for later ones; otherwise the pipe could stay full and new lines would be dropped.
            for (std::string part = ReadSome(); !part.empty(); part = ReadSome(1)) received += part;
            return received.find("flowing again\r\n") != std::string::npos;
        },
        LimitMs));
}

}  // namespace
}  // namespace bx
