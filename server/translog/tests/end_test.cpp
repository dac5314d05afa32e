// The end of the log: one test per process, since it closes the module for good.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "server/translog/tests/test_directory.h"
#include "server/translog/translog_internal.h"

namespace bx {
namespace {

using test::Exists;
using test::ReadFile;
using test::WaitFor;

// A plain file is put at the pipe's path before logging starts, so the pipe writer meets it on its
// first attempt. The disk output runs alongside and is where the complaint can be read.
TEST(TransactionLogEnd, SomethingElseInTheFifosPlaceKeepsPipeOffAndCloseCommitsEverything) {
    SetLogProgramName("Bramblex", 2);
    { std::ofstream(PipePath()) << "not a fifo\n"; }
    LogContextPtr context = CreateLogContext();
    LogIDPtr id = CreateLogID(context, "       ");
    StartTransactionLogging(context, "end.log", LogLevelDisk | LogLevelPipe);
    LogTransaction(id, "starts the writer");
    EXPECT_TRUE(WaitFor([] { return ReadFile("end.$$$").find("is not a FIFO") != std::string::npos; }));
    // Unchanged content shows that the file was neither replaced nor written to.
    EXPECT_EQ(ReadFile(PipePath()), "not a fifo\n");

    LogTransaction(id, "last words");
    auto start = std::chrono::steady_clock::now();
    CloseTransactionLog();
    // Closing has to end the threads too; the bound turns a wait that drags on into a failure.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    std::string text = ReadFile("end.log");
    EXPECT_NE(text.find("last words\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("*******  Transaction logging closing down\r\n"), std::string::npos) << text;
    // The close itself must commit, as the interval was not shortened here.
    EXPECT_FALSE(Exists("end.$$$"));
    // Lines after the end reach no file.
    LogTransaction(id, "after the end");
    EXPECT_EQ(ReadFile("end.log").find("after the end"), std::string::npos);
    EXPECT_FALSE(Exists("end.$$$"));
}

}  // namespace
}  // namespace bx
