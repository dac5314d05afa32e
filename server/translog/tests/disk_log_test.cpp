/*
 * Runs the disk output of the transaction log against real files in the working directory and
 * checks their names, content and order. A test switches a context on with level 1, writes lines
 * through its ids and switches it off with level 0, after which the log file is read without
 * waiting. The commit interval is shared by the whole process: a short one lets commits happen
 * during a test, the normal minute keeps lines in the temporary file long enough to look at. The
 * last test replaces the log file by a full FIFO to hold a commit in the middle of its write.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <regex>
#include <sstream>
#include <thread>

#include "common/tasks/tasks.h"
#include "server/translog/tests/test_directory.h"
#include "server/translog/translog_internal.h"

namespace bx {
namespace {

using test::Exists;
using test::ReadFile;
using test::WaitFor;

class DiskLogs : public test::LogContexts {
protected:
    // Several tests assert that a file does not exist, so a log left by an earlier test would make
    // them fail.
    void SetUp() override { test::ClearDirectory(); }
};

TEST_F(DiskLogs, LinesWaitInTheTemporaryFileUntilTheCommit) {
    SetCommitIntervalForTesting(0);  // the normal minute: nothing commits by itself here
    LogContextPtr context = NewContext();
    LogIDPtr id = CreateLogID(context, "       ");
    StartTransactionLogging(context, "server.log", 1);
    LogTransaction(id, "first line");
    // The id's name is seven blanks and the format adds two more, so seven blanks stand directly
    // before the text.
    EXPECT_NE(ReadFile("server.$$$").find("       first line\r\n"), std::string::npos);
    EXPECT_FALSE(Exists("server.log"));

    // The interval is set before the wake, so that a thread that wakes finds 20 ms and not the
    // minute.
    SetCommitIntervalForTesting(20);
    WakeDiskLogsForTesting();
    // The commit takes the lines aside at once and appends them after.
    ASSERT_TRUE(WaitFor([] { return ReadFile("server.log").find("first line\r\n") != std::string::npos; }));
    EXPECT_FALSE(Exists("server.$$$"));

    // The next line opens a new temporary file, later appended behind the first.
    LogTransaction(id, "second line");
    ASSERT_TRUE(WaitFor([] { return ReadFile("server.log").find("second line") != std::string::npos; }));
    std::string text = ReadFile("server.log");
    // If the first line were lost, find would give npos, the largest value, and the comparison
    // would fail too.
    EXPECT_LT(text.find("first line"), text.find("second line"));
}

TEST_F(DiskLogs, ContextsNamingOneFileShareOneUpdateThread) {
    SetCommitIntervalForTesting(20);
    // Other tasks may be running already, so all counts are taken relative to this one.
    int before = TaskCount();
    LogContextPtr a = NewContext(), b = NewContext();
    LogIDPtr idA = CreateLogID(a, "      A"), idB = CreateLogID(b, "      B");
    StartTransactionLogging(a, "shared.log", 1);
    StartTransactionLogging(b, "shared.log", 1);
    EXPECT_EQ(TaskCount(), before + 1);
    LogTransaction(idA, "from a");
    // Only one of two users leaves here; the thread must stay until the second one has gone.
    StartTransactionLogging(a, "shared.log", 0);
    EXPECT_EQ(TaskCount(), before + 1);  // b still uses it
    LogTransaction(idB, "from b");
    StartTransactionLogging(b, "shared.log", 0);
    // The count is polled because the thread may end a little after the call that released it.
    EXPECT_TRUE(WaitFor([&] { return TaskCount() == before; }));
    EXPECT_FALSE(Exists("shared.$$$"));
    std::string text = ReadFile("shared.log");
    EXPECT_NE(text.find("      A  from a\r\n"), std::string::npos);
    EXPECT_NE(text.find("      B  from b\r\n"), std::string::npos);
}

TEST_F(DiskLogs, NamesDifferingInCaseAreDifferentFiles) {
    SetCommitIntervalForTesting(20);
    LogContextPtr upper = NewContext(), lower = NewContext();
    LogIDPtr idUpper = CreateLogID(upper, "  upper"), idLower = CreateLogID(lower, "  lower");
    StartTransactionLogging(upper, "Case.log", 1);
    StartTransactionLogging(lower, "case.log", 1);
    LogTransaction(idUpper, "upper line");
    LogTransaction(idLower, "lower line");
    // No wait follows the two switch-offs: each has to commit its remaining lines before it
    // returns, or the reads below would miss them.
    StartTransactionLogging(upper, "Case.log", 0);
    StartTransactionLogging(lower, "case.log", 0);
    EXPECT_NE(ReadFile("Case.log").find("upper line"), std::string::npos);
    EXPECT_EQ(ReadFile("Case.log").find("lower line"), std::string::npos);
    EXPECT_NE(ReadFile("case.log").find("lower line"), std::string::npos);
}

// The only dot is in the directory's name. Replacing everything after the last dot of the whole
// path would turn "logs.d/server" into "logs.$$$" in the working directory; the right name is
// "logs.d/server.$$$". The interval is the normal minute, so the temporary file is still there
// when it is looked for.
TEST_F(DiskLogs, TemporaryFileStaysInTheLogFilesDirectory) {
    ASSERT_EQ(system("mkdir -p logs.d"), 0);
    LogContextPtr context = NewContext();
    LogIDPtr id = CreateLogID(context, "       ");
    StartTransactionLogging(context, "logs.d/server", 1);
    LogTransaction(id, "in a dotted directory");
    EXPECT_TRUE(Exists("logs.d/server.$$$"));
    StartTransactionLogging(context, "logs.d/server", 0);
    EXPECT_NE(ReadFile("logs.d/server").find("in a dotted directory"), std::string::npos);
    EXPECT_FALSE(Exists("logs.d/server.$$$"));
}

TEST_F(DiskLogs, UnwritableDirectoryLosesLinesWithoutHarm) {
    LogContextPtr context = NewContext();
    LogIDPtr id = CreateLogID(context, "       ");
    StartTransactionLogging(context, "missing-dir/server.log", 1);
    LogTransaction(id, "lost");
    // A second line checks that writing still returns after the first has failed to find a file.
    LogTransaction(id, "lost too");
    StartTransactionLogging(context, "missing-dir/server.log", 0);
    EXPECT_FALSE(Exists("missing-dir"));
}

TEST_F(DiskLogs, LongLinesAreCutAndEndWithCrLf) {
    LogContextPtr context = NewContext();
    LogIDPtr id = CreateLogID(context, "       ");
    StartTransactionLogging(context, "long.log", 1);
    LogTransaction(id, std::string(3000, 'x'));
    StartTransactionLogging(context, "long.log", 0);
    std::string text = ReadFile("long.log");
    // This finds a place inside the line, after the time stamp, so the start of the line is looked
    // up separately below. Notices may stand before it in the file.
    size_t start = text.find("       xxx");
    ASSERT_NE(start, std::string::npos);
    size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    size_t lineStart = text.rfind("\n", start);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    // Up to the CR the line has 1052 bytes: 19 of time stamp, one blank, seven of name, two
    // blanks, and 1023 of the 3000 x.
    EXPECT_EQ(end - lineStart, LogLineCapacity - 1);
}

TEST_F(DiskLogs, LinesOfManyThreadsNeverInterleave) {
    // At 1 ms many commits fall between the writes, so lines also meet the change from one
    // temporary file to the next.
    SetCommitIntervalForTesting(1);
    LogContextPtr context = NewContext();
    StartTransactionLogging(context, "busy.log", 1);
    constexpr int threads = 4, lines = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        // The number t is captured by value because the loop goes on changing it; the rest may be
        // references, as the threads are joined before it goes out of scope.
        writers.emplace_back([&, t] {
            LogIDPtr id = CreateLogID(context, SessionLabel(t));
            for (int i = 0; i < lines; ++i) LogTransaction(id, "line " + std::to_string(i) + " of writer");
        });
    }
    for (auto& writer : writers) writer.join();
    StartTransactionLogging(context, "busy.log", 0);
    std::istringstream text(ReadFile("busy.log"));
    // getline removes the LF only, so the pattern ends with the CR. The seven asterisks are the
    // name on the log's own notices, which are checked for shape but left out of the count of 4 *
    // 300 = 1200.
    std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ( {6}\d|\*{7})  (line \d+ of writer|Transaction logging .*)\r)");
    int count = 0;
    for (std::string line; std::getline(text, line);) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        if (line.find("of writer") != std::string::npos) ++count;
    }
    EXPECT_EQ(count, threads * lines);
}

// The log file is a FIFO whose pipe is full and that nobody reads: the
// commit's write of it waits for a reader. Lines written meanwhile must not.
TEST_F(DiskLogs, ACommitThatHangsOnTheLogFileHoldsUpNoLine) {
    SetCommitIntervalForTesting(20);
    ASSERT_EQ(mkfifo("hang.log", 0600), 0);
    int filler = open("hang.log", O_RDWR | O_NONBLOCK);  // keeps the pipe and its bytes
    ASSERT_GE(filler, 0);
    const std::string block(4096, '.');
    // Without O_NONBLOCK the last write would wait for ever. A block of 4096 bytes is PIPE_BUF on
    // Linux, so it goes in whole or fails with EAGAIN, which ends the loop with the pipe full.
    while (write(filler, block.data(), block.size()) > 0) {
    }
    LogContextPtr context = NewContext();
    LogIDPtr id = CreateLogID(context, "       ");
    StartTransactionLogging(context, "hang.log", 1);
    LogTransaction(id, "first line");
    // The commit takes the first line and waits on the full pipe.
    EXPECT_TRUE(WaitFor([] { return !Exists("hang.$$$"); }, 2000));
    // The line is written on a thread of its own, so a blocked write shows as a failed wait. The
    // join comes only after drain has made room in the pipe.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        LogTransaction(id, "second line");
        written.store(true);
    });
    EXPECT_TRUE(WaitFor([&] { return written.load(); }, 5000));

    // A reader comes: both lines arrive, in order.
    int reader = open("hang.log", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string received;
    // The filler's dots come out first and a line may be split over two reads, so the bytes are
    // collected across calls and the search covers all of them.
    auto drain = [&] {
        char buffer[65536];
        pollfd ready{reader, POLLIN, 0};
        if (poll(&ready, 1, 10) > 0) {
            long n = read(reader, buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<size_t>(n));
        }
        return received.find("second line") != std::string::npos;
    };
    EXPECT_TRUE(WaitFor(drain));
    writer.join();
    std::atomic<bool> stopped{false};
    // Called on this thread, the switch-off could wait for room in the pipe that only drain can
    // make.
    std::thread stopper([&] {
        StartTransactionLogging(context, "hang.log", 0);
        stopped.store(true);
    });
    EXPECT_TRUE(WaitFor([&] {
        drain();  // the last commit writes to the FIFO too
        return stopped.load();
    }));
    stopper.join();
    EXPECT_LT(received.find("first line"), received.find("second line"));
    EXPECT_FALSE(Exists("hang.$$$"));
    // The descriptors stay open until stopper has joined: a commit writing to a FIFO without a
    // reader would get SIGPIPE or EPIPE.
    close(reader);
    close(filler);
    unlink("hang.log");
}

}  // namespace
}  // namespace bx
