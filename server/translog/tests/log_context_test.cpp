/*
 * Checks how levels, contexts and ids decide what is written and where. Contexts get a level and a
 * file name through StartTransactionLogging, ids tie lines to a context, and the start and stop
 * notices run through a notice context shared by the contexts. The tests read the files back after
 * the last stop, counting notices and comparing positions. That shared state explains why some
 * counts of notices are lower than the number of calls.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "server/translog/tests/test_directory.h"
#include "server/translog/translog_internal.h"

namespace bx {
namespace {

using test::Exists;
using test::ReadFile;
using test::WaitFor;

// Moves on by one character after a hit, so overlapping hits count separately; a run of eight
// stars would count twice for seven.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Starts each test with an empty directory and short commits, so that counts are not spoiled by
// lines of an earlier test.
class Levels : public test::LogContexts {
protected:
    void SetUp() override {
        test::ClearDirectory();
        SetCommitIntervalForTesting(20);
    }
};

TEST_F(Levels, LevelZeroWritesNothingAnywhere) {
    LogContextPtr context = NewContext();
    LogIDPtr id = CreateLogID(context, "       ");
    std::string status = StatusLineCopy();
    LogTransaction(id, "not written");
    // A null id is accepted and writes nothing.
    LogTransaction(nullptr, "not written");
    EXPECT_EQ(LogLevel(context), 0u);
    EXPECT_EQ(StatusLineCopy(), status);
    EXPECT_FALSE(Exists("BRAMBLEX.LOG"));
}

TEST_F(Levels, LevelIsReducedToItsLowFourBits) {
    LogContextPtr context = NewContext();
    // 16 is the fifth bit, which is dropped, so only the screen bit remains.
    StartTransactionLogging(context, "bits.log", 16 + LogLevelScreen);
    EXPECT_EQ(LogLevel(context), LogLevelScreen);
}

TEST_F(Levels, StartAndStopNoticesFollowTheLevel) {
    LogContextPtr context = NewContext();
    LogIDPtr id = CreateLogID(context, "       ");
    StartTransactionLogging(context, "notice.log", 1);
    StartTransactionLogging(context, "notice.log", 1);  // the same again changes nothing
    LogTransaction(id, "between the notices");
    StartTransactionLogging(context, "notice.log", 0);
    std::string text = ReadFile("notice.log");
    EXPECT_EQ(Count(text, "*******  Transaction logging started or restarted\r\n"), 1u) << text;
    EXPECT_EQ(Count(text, "*******  Transaction logging stopped\r\n"), 1u) << text;
    size_t started = text.find("started or restarted"), line = text.find("between the notices"),
           stopped = text.find("stopped");
    // Lines and notices reach the file through different contexts, so their order is checked as
    // well as their number.
    EXPECT_LT(started, line);
    EXPECT_LT(line, stopped);
    EXPECT_FALSE(Exists("notice.$$$"));
}

TEST_F(Levels, ChangingOnlyTheFileNameMovesLinesButNotNotices) {
    LogContextPtr context = NewContext();
    LogIDPtr id = CreateLogID(context, "INImon ");
    StartTransactionLogging(context, "first.log", 1);
    LogTransaction(id, "to the first file");
    // The level stays 1, so this is no start for the notices: the notice context goes on with
    // first.log while the lines of this context move.
    StartTransactionLogging(context, "second.log", 1);
    LogTransaction(id, "to the second file");
    StartTransactionLogging(context, "second.log", 0);
    std::string first = ReadFile("first.log"), second = ReadFile("second.log");
    EXPECT_NE(first.find("to the first file"), std::string::npos);
    EXPECT_EQ(first.find("to the second file"), std::string::npos);
    EXPECT_NE(second.find("INImon   to the second file\r\n"), std::string::npos);
    EXPECT_EQ(Count(first, "started or restarted"), 1u);
    EXPECT_EQ(Count(first, "stopped"), 1u);
    // Even the final stop, which names second.log, leaves its notice in first.log.
    EXPECT_EQ(Count(second, "*******"), 0u);
}

// Level changes (with their notices) while other threads write: no line is
// lost or torn, and the notices pair up. Run under TSan for the lock order.
TEST_F(Levels, LevelChangesWhileLinesAreWrittenKeepEveryLineWhole) {
    constexpr int Writers = 2, LinesEach = 200, Toggles = 40;
    LogContextPtr steady = NewContext(), toggled = NewContext();
    // Stays at level 1 until the threads are joined, so the file remains in use while the other
    // context goes on and off.
    StartTransactionLogging(steady, "storm.log", 1);
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&steady, w] {
            LogIDPtr id = CreateLogID(steady, "writer" + std::to_string(w));
            for (int i = 0; i < LinesEach; ++i) LogTransaction(id, "line " + std::to_string(i));
        });
    }
    threads.emplace_back([&toggled] {
        for (int i = 0; i < Toggles; ++i) {
            StartTransactionLogging(toggled, "storm.log", 1);
            StartTransactionLogging(toggled, "storm.log", 0);  // the notice context stops with it
        }
    });
    for (std::thread& t : threads) t.join();
    StartTransactionLogging(steady, "storm.log", 0);
    std::string text = ReadFile("storm.log");
    EXPECT_EQ(Count(text, "  line "), size_t(Writers * LinesEach));
    // The start of steady already gives the first notice, and the first start in the loop finds
    // the notice context running and adds none: 1 + 39 = 40. The final stop of steady comes when
    // the notice context has stopped, so the stops are 40 as well.
    EXPECT_EQ(Count(text, "Transaction logging started or restarted\r\n"), size_t(Toggles));
    EXPECT_EQ(Count(text, "Transaction logging stopped\r\n"), size_t(Toggles));
    // 2 * 200 lines and 2 * 40 notices make 480 line ends; a lost or doubled line end would change
    // the sum.
    EXPECT_EQ(Count(text, "\r\n"), size_t(Writers * LinesEach + 2 * Toggles));
    // Starts at the time of day and is used with regex_search, so the date in front is not
    // compared.
    const std::regex whole(R"(\d\d:\d\d:\d\d (writer\d  line \d+|\*{7}  Transaction logging \w.*))");
    size_t start = 0;
    // Steps over both CR and LF, so each piece is one line without its ending.
    for (size_t end = text.find("\r\n"); end != std::string::npos; start = end + 2, end = text.find("\r\n", start)) {
        std::string line = text.substr(start, end - start);
        EXPECT_TRUE(std::regex_search(line, whole)) << line;
    }
}

TEST_F(Levels, IdsOfADiscardedContextWriteNothing) {
    LogContextPtr context = CreateLogContext();
    LogIDPtr id = CreateLogID(context, "       ");
    StartTransactionLogging(context, "discarded.log", 1);
    LogTransaction(id, "kept");
    // Taken before the discard, which sets the pointer passed to it to nullptr.
    LogContextPtr keep = context;
    DiscardLogContext(context);
    EXPECT_EQ(context, nullptr);
    // The id outlives its context's discard and must still be usable without effect.
    LogTransaction(id, "after discard");
    StartTransactionLogging(NewContext(), "", 0);  // puts the notice context back to 0
    // Read without waiting, so the commit has to be over by now.
    std::string text = ReadFile("discarded.log");
    EXPECT_NE(text.find("kept"), std::string::npos);
    EXPECT_EQ(text.find("after discard"), std::string::npos);
    DiscardLogID(id);
    EXPECT_EQ(id, nullptr);
}

TEST_F(Levels, IdNamesAreCutTo128Bytes) {
    LogIDPtr id = CreateLogID(NewContext(), std::string(200, 'n'));
    EXPECT_EQ(id->name.size(), LogIDNameLength);
}

}  // namespace
}  // namespace bx
