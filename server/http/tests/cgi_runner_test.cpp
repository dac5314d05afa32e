// RunCGI over a socket pair with real programs (tests/integration/cgi/probe.py).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "server/http/cgi.h"
#include "server/http/cgi_parts.h"
#include "server/http/context.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Probe = std::string(BX_TEST_CGI_DIR) + "/probe.py";

// Children of this process, zombies included.
std::vector<int> ChildrenOf(int parent) {
    // Scans /proc for processes whose parent is the given one. A zombie keeps its entry until it
    // is reaped, so a child that nobody waited for is found too.
    std::vector<int> children;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        int pid = atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may itself hold spaces or a ")". Parsing
        // therefore starts after the last ")", where the state and the parent's id follow.
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        if (ppid == parent) children.push_back(pid);
    }
    closedir(proc);
    return children;
}

// Signal 0 delivers nothing and only tests whether the process exists. A zombie still exists, so
// true means that it has also been reaped.
bool ProcessGone(int pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Decodes a chunked body; false when the framing is broken.
bool Dechunk(std::string_view data, std::string& body) {
    body.clear();
    for (;;) {
        size_t eol = data.find("\r\n");
        if (eol == std::string_view::npos) return false;
        size_t size = std::stoul(std::string(data.substr(0, eol)), nullptr, 16);
        data.remove_prefix(eol + 2);
        // The zero chunk must be followed by exactly one empty line, so trailers or stray bytes
        // count as broken framing. In "5\r\nhello\r\n0\r\n\r\n" the first pass removes 3 and then
        // 7 bytes, and the second ends here with "\r\n" left.
        if (size == 0) return data == "\r\n";
        if (data.size() < size + 2 || data.substr(size, 2) != "\r\n") return false;
        body.append(data.substr(0, size));
        data.remove_prefix(size + 2);
    }
}

// Gives each test a request context whose channel is one end of a socket pair, while a thread
// collects what arrives at the other end. Tests run in a fresh working directory, because output
// files such as "out.tmp" have relative names.
class CGIRun : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // as the server does
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        peer_ = pair[1];
        context_.channel = std::make_unique<Channel>(pair[0], false);
        context_.variables.method = "GET";
        old_ = fs::current_path();
        char pattern[] = "/tmp/bx-cgi-XXXXXX";
        dir_ = mkdtemp(pattern);
        fs::current_path(dir_);
        // Reads everything the server side sends.
        reader_ = std::async(std::launch::async, [this] {
            // Reading goes on during the whole test, so a large response can't fill the socket
            // buffer and block the run.
            std::string all;
            char buffer[65536];
            ssize_t n;
            while ((n = read(peer_, buffer, sizeof buffer)) > 0) all.append(buffer, n);
            return all;
        });
    }
    void TearDown() override {
        // The reader's loop ends when the server end closes, so the channel must go before the
        // wait. The future is no longer valid if Received has already taken its result.
        context_.channel.reset();
        if (reader_.valid()) reader_.wait();
        if (peer_ >= 0) close(peer_);
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // Ends the server side and returns what the client got.
    // What the client got, without the server's own lines in front of each
    // program's header section.
    std::string ProgramPart() {
        // The date varies, so the lines are matched by pattern. The chunked line is optional
        // because a response without a body lacks it. Every match is removed, which covers several
        // runs on one connection.
        static const std::regex serverLines(
            "HTTP/1\\.1 200 Document follows\r\nServer: Bramblex/2\\.0\r\nDate: [^\r]*\r\n"
            "Accept-Ranges: none\r\nConnection: keep-alive\r\n(Transfer-Encoding: chunked\r\n)?");
        return std::regex_replace(Received(), serverLines, "");
    }
    std::string Received() {
        // Works once per test: it drops the channel and uses up the future. Tests with several
        // runs make them all before asking for the output.
        context_.channel.reset();
        return reader_.get();
    }
    // The file receives the program's header section as well as its body, without the server's own
    // lines.
    std::string RunToFile(const std::string& command) {
        RunCGI(context_, command, "out.tmp", false, false);
        std::ifstream in("out.tmp", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void SendBody(const std::string& body, bool end = false) {
        context_.contentLength = static_cast<uint32_t>(body.size());
        // A body larger than the socket buffer blocks its writer until the run reads it, so a
        // separate thread does the writing. It holds its own copy of the body because it outlives
        // this call. With end set, the server side sees the end of input after the last byte.
        std::thread([fd = peer_, body, end] {
            ssize_t ignored = write(fd, body.data(), body.size());
            (void)ignored;
            if (end) shutdown(fd, SHUT_WR);
        }).detach();
    }
    void ExpectNoChildrenLeft() {
        // A killed process stays listed until it is reaped, so this polls for up to 3 seconds
        // before it judges.
        auto deadline = std::chrono::steady_clock::now() + 3s;
        while ((!ChildrenOf(getpid()).empty() || PendingChildren() != 0) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(ChildrenOf(getpid()).empty());
        EXPECT_EQ(PendingChildren(), 0u);
    }

    HTTPContext context_;
    int peer_ = -1;
    fs::path old_, dir_;
    std::future<std::string> reader_;
};

TEST_F(CGIRun, ChunkedOutputKeepsTheProgramsHeaderSection) {
    RunCGI(context_, Probe + "?hello", "", true, true);
    EXPECT_EQ(ProgramPart(), "Content-Type: text/plain\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    EXPECT_EQ(context_.cgiProcess, 0);
    ExpectNoChildrenLeft();
}

TEST_F(CGIRun, HeadSendsOnlyTheHeaderSection) {
    // The last argument asks for no body: neither the program's 300000 bytes nor any chunk framing
    // may follow the header.
    RunCGI(context_, Probe + "?large&n=300000", "", true, false);
    EXPECT_EQ(ProgramPart(), "Content-Type: application/octet-stream\r\n\r\n");
}

TEST_F(CGIRun, LargeOutputArrivesWholeInChunksOfAtMost16384) {
    RunCGI(context_, Probe + "?large&n=300000", "", true, true);
    std::string all = ProgramPart();
    size_t start = all.find("\r\n\r\n") + 4;
    std::string body;
    ASSERT_TRUE(Dechunk(std::string_view(all).substr(start), body));
    ASSERT_EQ(body.size(), 300000u);
    // Byte i of the program's output is i % 256. The step of 4099 moves the expected value by 3
    // each time, so missing or shifted data shows up.
    for (size_t i = 0; i < body.size(); i += 4099) ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 256);
    size_t pos = start;
    while (pos < all.size()) {
        size_t eol = all.find("\r\n", pos);
        size_t size = std::stoul(all.substr(pos, eol - pos), nullptr, 16);
        EXPECT_LE(size, CGIBufferSize);
        // The size line must be upper-case hexadecimal without leading zeros, such as "4000" for
        // 16384.
        EXPECT_EQ(all.substr(pos, eol - pos), ([&] {
                      char hex[20];
                      snprintf(hex, sizeof hex, "%zX", size);
                      return std::string(hex);
                  })());
        // Skips the size line's end, the data and the line end after the data.
        pos = eol + 2 + size + 2;
        if (size == 0) break;
    }
}

TEST_F(CGIRun, OutputWithoutHeaderEndStillGivesAWellFormedResponse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nothing", "\r\n0\r\n\r\n"},
        {"noblank", "\r\n0\r\n\r\n"},  // lines that are no header fields are dropped
        {"lfonly", "Content-Type: text/plain\r\n\r\n5\r\nbody\n\r\n0\r\n\r\n"},
    };
    std::string expected;
    for (const auto& [mode, output] : cases) {
        // All runs share one connection, so the expected text is joined in the same order. A
        // program without usable header lines still yields the empty line and a closing zero
        // chunk.
        RunCGI(context_, Probe + "?" + mode, "", true, true);
        expected += output;
    }
    EXPECT_EQ(ProgramPart(), expected);
}

TEST_F(CGIRun, ProgramThatCannotStartEndsAtOnce) {
    std::ofstream("plain.txt") << "#!/bin/sh\necho hi\n";  // not executable
    RunCGI(context_, (dir_ / "plain.txt").string(), "", true, true);
    RunCGI(context_, (dir_ / "missing.cgi").string(), "", true, true);
    EXPECT_EQ(ProgramPart(), "\r\n0\r\n\r\n\r\n0\r\n\r\n");
    EXPECT_EQ(context_.cgiProcess, 0);
    ExpectNoChildrenLeft();
}

TEST_F(CGIRun, QueryBecomesQueryStringAndNothingElseIsInherited) {
    setenv("BX_SERVER_ONLY", "1", 1);
    std::string with = RunToFile(Probe + "?env&a=b&c");
    // The leading line end ties the match to a whole variable name. The search for "PATH=" goes
    // without it and so also rules out longer names that end in PATH.
    EXPECT_NE(with.find("\nQUERY_STRING=env&a=b&c\n"), std::string::npos) << with;
    EXPECT_NE(with.find("\nREQUEST_METHOD=GET\n"), std::string::npos);
    EXPECT_EQ(with.find("PATH="), std::string::npos);
    EXPECT_EQ(with.find("BX_SERVER_ONLY"), std::string::npos);
    // The run's own copy had it; the request's environment stays as it was.
    EXPECT_TRUE(RequestEnvironment(context_.clientName, context_.variables).Values("QUERY_STRING").empty());
}

TEST_F(CGIRun, ProgramStartsWithoutShellStateOfTheServer) {
    // A blocked signal, an ignored signal and an open descriptor would all pass to a new process
    // by default. They are set before the run so that the program can report whether any reached
    // it.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    signal(SIGUSR2, SIG_IGN);
    int leak = open("/dev/null", O_RDONLY);  // without close-on-exec
    std::string facts = RunToFile(Probe + "?process");
    close(leak);
    // The signal mask and handling outlast this test, so they are put back before the checks that
    // might fail.
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    signal(SIGUSR2, SIG_DFL);
    EXPECT_NE(facts.find("stdin=/dev/null\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("fds=0,1,2\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("extra=0\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("pgid_is_pid=1\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("sigblk=0000000000000000\n"), std::string::npos) << facts;
    // Python ignores SIGPIPE and SIGXFSZ itself; glibc keeps its two internal
    // signals (32, 33) ignored in every spawned child.
    size_t at = facts.find("sigign=");
    ASSERT_NE(at, std::string::npos);
    // Bit n-1 stands for signal n, and the mask keeps signals 1 to 31. SIGPIPE (13) gives 0x1000
    // and SIGXFSZ (25) gives 0x01000000; an ignored SIGUSR2 would add another bit.
    EXPECT_EQ(std::stoull(facts.substr(at + 7, 16), nullptr, 16) & 0x7FFFFFFFull, 0x01001000ull) << facts;
    EXPECT_NE(facts.find("cwd=" + dir_.string() + "\n"), std::string::npos) << facts;
}

TEST_F(CGIRun, BodyOfTwoBlocksIsDeliveredWhole) {
    std::string body(20000, 'b');
    // 20000 bytes exceed one block of 16384. The repeating alphabet makes a lost or swapped block
    // visible, which equal bytes would hide.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    SendBody(body);
    std::string out = RunToFile(Probe + "?echo");
    EXPECT_EQ(out, "Content-Type: application/octet-stream\r\n\r\n" + body);
    EXPECT_EQ(context_.contentLength, 0u);
}

TEST_F(CGIRun, ShortBodyEndsWithWhatArrived) {
    context_.contentLength = 1000;
    SendBody("0123456789", true);
    // SendBody has just set the length to 10, so the larger announced length is set again after
    // it. Closing the sending side then ends the body 990 bytes early.
    context_.contentLength = 1000;
    EXPECT_EQ(RunToFile(Probe + "?postlen"), "Content-Type: text/plain\r\n\r\nlength=10\n");
}

TEST_F(CGIRun, ProgramWritingMuchBeforeReadingDoesNotDeadlock) {
    // Both the body and the output are larger than a pipe normally holds. The run has to drain the
    // output while body bytes are still waiting, or each side would block on the other.
    SendBody(std::string(200000, 'x'));
    auto run = std::async(std::launch::async, [this] { return RunToFile(Probe + "?chatty&n=1000000"); });
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
    std::string out = run.get();
    EXPECT_NE(out.find("length=200000\n"), std::string::npos);
    // The header section takes 28 bytes and "length=200000\n" takes 14; the program's bulk output
    // lies between them.
    EXPECT_EQ(out.size(), 28 + 1000001 + 14u);
}

TEST_F(CGIRun, ProgramThatDoesNotReadLeavesTheConnectionInStep) {
    SendBody(std::string(300000, 'x') + "NEXT");
    // SendBody counted "NEXT" as part of the body, so the length is cut back to 300000. The run
    // must consume the unread body from the connection, or the next request would start in the
    // middle of it.
    context_.contentLength = 300000;
    EXPECT_EQ(RunToFile(Probe + "?noread"), "Content-Type: text/plain\r\n\r\nok\n");
    char next[4];
    ASSERT_EQ(context_.channel->Receive(next, 4), 4u);
    EXPECT_EQ(std::string(next, 4), "NEXT");
}

TEST_F(CGIRun, KillEndsANeverEndingProgram) {
    auto run = std::async(std::launch::async, [this] { RunCGI(context_, Probe + "?forever", "", true, true); });
    int pid = 0;
    for (int i = 0; i < 500 && pid == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        // The run's thread sets the process id, so it is read under the lock, for up to about 5
        // seconds.
        std::lock_guard<std::mutex> guard(context_.cgiLock);
        pid = context_.cgiProcess;
    }
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(200ms);
    KillCGIProcess(context_);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(context_.cgiProcess, 0);
    KillCGIProcess(context_);  // a late kill finds nothing to do
    ExpectNoChildrenLeft();
    // Checked after the wait for children, since the id stays in existence until the process is
    // reaped.
    EXPECT_TRUE(ProcessGone(pid));
}

TEST_F(CGIRun, KillReachesChildrenThatKeepTheOutputOpen) {
    auto run = std::async(std::launch::async, [this] { return RunToFile(Probe + "?fork"); });
    // Output ends only when the last holder of the pipe closes it, so the run is still going after
    // 2 seconds. The kill has to reach the program's child as well as the program.
    ASSERT_EQ(run.wait_for(2s), std::future_status::timeout);  // the sleeping child holds the pipe
    KillCGIProcess(context_);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    std::string out = run.get();
    size_t at = out.find("child=");
    ASSERT_NE(at, std::string::npos) << out;
    int child = atoi(out.c_str() + at + 6);
    for (int i = 0; i < 100 && !ProcessGone(child); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ProcessGone(child));
    ExpectNoChildrenLeft();
}

TEST_F(CGIRun, ClientGoneStopsTheRun) {
    // With both directions shut, sends to the client fail. SIGPIPE is ignored in SetUp, so the
    // failure comes back as an error and does not end the test process.
    shutdown(peer_, SHUT_RDWR);
    RunCGI(context_, Probe + "?large&n=5000000", "", true, true);
    EXPECT_EQ(context_.cgiProcess, 0);
    ExpectNoChildrenLeft();
}

// Covers the three outcomes of a run into a handle. /dev/full opens normally but fails each write
// with ENOSPC, and the last case asks for one byte more than the limit.
TEST_F(CGIRun, AFileThatCannotTakeTheOutputFailsTheRunAndStopsTheProgram) {
    struct Case {
        const char* name;
        std::string command;
        const char* file;
        FileRunOutcome outcome;
    };
    const Case cases[] = {
        {"whole output", Probe + "?large&n=100000", "whole.out", FileRunOutcome::Complete},
        {"a full disk", Probe + "?large&n=100000", "/dev/full", FileRunOutcome::WriteFailed},
        {"past the bound", Probe + "?large&n=" + std::to_string(CGIOutputFileLimit + 1), "bound.out",
         FileRunOutcome::OverLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = open(c.file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        FileRunResult result = RunCGIToHandle(context_, c.command, fd);
        // The handle stays the caller's to close, whatever the outcome.
        close(fd);
        EXPECT_EQ(result.outcome, c.outcome);
        if (c.outcome == FileRunOutcome::WriteFailed) {
            EXPECT_EQ(result.error, ENOSPC);
        }
        if (c.outcome != FileRunOutcome::Complete) {
            EXPECT_FALSE(FileRunProblem(result).empty());
        }
        if (c.outcome == FileRunOutcome::OverLimit) {
            // Output past the limit must not reach the file, so the size is checked as well as the
            // outcome.
            EXPECT_LE(fs::file_size(c.file), CGIOutputFileLimit);
        }
        EXPECT_EQ(context_.cgiProcess, 0);
    }
    ExpectNoChildrenLeft();
}

}  // namespace
}  // namespace bx
