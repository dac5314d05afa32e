#include <gtest/gtest.h>

#include <regex>

#include "server/translog/tests/test_directory.h"
#include "server/translog/translog_internal.h"

namespace bx {
namespace {

using test::Exists;
using test::ReadFile;
using test::WaitFor;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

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
    LogTransaction(nullptr, "not written");
    EXPECT_EQ(LogLevel(context), 0u);
    EXPECT_EQ(StatusLineCopy(), status);
    EXPECT_FALSE(Exists("BRAMBLEX.LOG"));
}

TEST_F(Levels, LevelIsReducedToItsLowFourBits) {
    LogContextPtr context = NewContext();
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
    EXPECT_LT(started, line);
    EXPECT_LT(line, stopped);
    EXPECT_FALSE(Exists("notice.$$$"));
}

TEST_F(Levels, ChangingOnlyTheFileNameMovesLinesButNotNotices) {
    LogContextPtr context = NewContext();
    LogIDPtr id = CreateLogID(context, "INImon ");
    StartTransactionLogging(context, "first.log", 1);
    LogTransaction(id, "to the first file");
    StartTransactionLogging(context, "second.log", 1);
    LogTransaction(id, "to the second file");
    StartTransactionLogging(context, "second.log", 0);
    std::string first = ReadFile("first.log"), second = ReadFile("second.log");
    EXPECT_NE(first.find("to the first file"), std::string::npos);
    EXPECT_EQ(first.find("to the second file"), std::string::npos);
    EXPECT_NE(second.find("INImon   to the second file\r\n"), std::string::npos);
    EXPECT_EQ(Count(first, "started or restarted"), 1u);
    EXPECT_EQ(Count(first, "stopped"), 1u);
    EXPECT_EQ(Count(second, "*******"), 0u);
}

TEST_F(Levels, IdsOfADiscardedContextWriteNothing) {
    LogContextPtr context = CreateLogContext();
    LogIDPtr id = CreateLogID(context, "       ");
    StartTransactionLogging(context, "discarded.log", 1);
    LogTransaction(id, "kept");
    LogContextPtr keep = context;
    DiscardLogContext(context);
    EXPECT_EQ(context, nullptr);
    LogTransaction(id, "after discard");
    StartTransactionLogging(NewContext(), "", 0);  // puts the notice context back to 0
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
