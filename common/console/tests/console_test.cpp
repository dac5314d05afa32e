/*
 * Checks the console's output byte for byte by running each case in a forked child and capturing
 * what it writes to a pseudo-terminal or a pipe. Checks made inside the child come back as its
 * exit code, because a failed expectation there would not reach the parent's results. The parent
 * compares the captured text with the expected escape sequences, in several cases after skipping
 * the start-up output, which ends with the cursor move to row 3.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/console/console.h"

namespace bx {
namespace {

// Runs body in a child process whose standard output is a raw pseudo-terminal
// of the given size (or a pipe when rows is 0) and returns every byte written.
// The console's state is per process, so each case starts afresh.
std::string RunOnOutput(unsigned short rows, unsigned short columns, const std::function<int()>& body,
                        int* exitCode = nullptr) {
    int reader = -1, writer = -1;
    if (rows > 0) {
        winsize size{rows, columns, 0, 0};
        EXPECT_EQ(openpty(&reader, &writer, nullptr, nullptr, &size), 0);
        termios mode{};
        tcgetattr(writer, &mode);
        // Raw mode turns off the terminal's output processing, which could otherwise change \n
        // into \r\n and spoil the exact comparisons.
        cfmakeraw(&mode);
        tcsetattr(writer, TCSANOW, &mode);
    } else {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        reader = ends[0];
        writer = ends[1];
    }
    // The child inherits a copy of any unflushed test output; a flush there would put it into the
    // captured text.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(reader);
        dup2(writer, STDOUT_FILENO);
        close(writer);
        // _exit ends the child here, without running the exit handlers inherited from the parent
        // or returning into the test runner.
        _exit(body());
    }
    // The parent must drop its own copy of the writing end, or the loop below would not see the
    // end of output when the child exits.
    close(writer);
    std::string output;
    char block[4096];
    // Output is drained before waitpid: a child that filled the terminal's or the pipe's buffer
    // would otherwise block while the parent waits for it.
    while (true) {
        pollfd p{reader, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t n = read(reader, block, sizeof block);
        if (n <= 0) break;  // EOF, or EIO once the terminal's last writer is gone
        output.append(block, static_cast<size_t>(n));
    }
    close(reader);
    int status = 0;
    waitpid(child, &status, 0);
    // -1 stands for a child that did not exit normally, for example one killed by a signal.
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

size_t Count(const std::string& text, std::string_view part) {
    size_t n = 0;
    // The search goes on one byte after each match, so overlapping matches count too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Zero rows select the pipe. The size is then expected to read 80 by 25, and none of the calls may
// write a byte.
TEST(Console, WithoutATerminalNothingIsWritten) {
    int code = -1;
    std::string output = RunOnOutput(
        0, 0,
        [] {
            InitConsole();
            if (HaveScreen() || ScreenColumns() != 80 || ScreenRows() != 25) return 1;
            ScreenGuard guard;
            WriteString("text");
            WriteNumber(-12);
            NewLine();
            WriteAt(0, 0, "status");
            ConsoleResized();
            ResetTerminal();
            return 0;
        },
        &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, "");
}

TEST(Console, StartSetsTheScrollingRegionBelowTheStatusRows) {
    int code = -1;
    std::string output = RunOnOutput(
        10, 20,
        [] {
            InitConsole();
            InitConsole();  // idempotent
            return HaveScreen() && ScreenColumns() == 20 && ScreenRows() == 10 ? 0 : 1;
        },
        &code);
    EXPECT_EQ(code, 0);
    // Ten line feeds from row 10 scroll the old contents up, then rows 3 to 10 become the
    // scrolling region and the cursor goes to row 3. Exact equality also shows that the second
    // InitConsole wrote nothing.
    EXPECT_EQ(output, "\x1b[10;1H" + std::string(10, '\n') + "\x1b[3;10r\x1b[3;1H");
}

TEST(Console, LinesWrapAtTheRightEdgeAndNumbersAreDecimal) {
    std::string output = RunOnOutput(10, 20, [] {
        InitConsole();
        ScreenGuard guard;
        WriteString("0123456789abcdefghij");  // exactly the width: no wrap yet
        NewLine();
        WriteString("0123456789abcdefghijKLM");
        NewLine();
        WriteNumber(-42);
        WriteChar(' ');
        WriteNumber(9000000000LL);
        NewLine();
        return 0;
    });
    // The cursor move is six bytes long, so the lines start right after it.
    std::string lines = output.substr(output.find("\x1b[3;1H") + 6);
    // The 23-character line breaks after column 20 and leaves KLM, while the 20-character line
    // gets no extra break.
    EXPECT_EQ(lines, "0123456789abcdefghij\r\n0123456789abcdefghij\r\nKLM\r\n-42 9000000000\r\n");
}

TEST(Console, ControlCharactersInTextAreShownHarmlessly) {
    std::string output = RunOnOutput(10, 40, [] {
        InitConsole();
        WriteString("GET /\x1b]0;owned\a HTTP/1.1");
        NewLine();
        return 0;
    });
    // ESC and BEL each turn into one question mark; without the ESC the rest is ordinary text and
    // may stay.
    EXPECT_NE(output.find("GET /?]0;owned? HTTP/1.1\r\n"), std::string::npos);
    EXPECT_EQ(output.find("\x1b]"), std::string::npos);
}

TEST(Console, WriteAtKeepsTheCursorAndIsClippedToTheWidth) {
    std::string output = RunOnOutput(10, 20, [] {
        InitConsole();
        WriteString("ab");
        // Positions count from 0 here but from 1 in the escape sequence, so column 15 becomes 16,
        // and the 5 columns left hold only "statu". The next two writes start outside the 10 by 20
        // screen and must leave no trace.
        WriteAt(0, 15, "status line");
        WriteAt(0, 20, "beyond the width");
        WriteAt(10, 0, "below the screen");
        WriteString("cd");
        NewLine();
        return 0;
    });
    std::string tail = output.substr(output.find("\x1b[3;1H") + 6);
    // ESC 7 and ESC 8 save and restore the cursor, which lets "cd" follow "ab". The literals are
    // split because \x takes in every hex digit that follows, so the 7 would become part of the
    // escape.
    EXPECT_EQ(tail,
              "ab\x1b"
              "7\x1b[1;16Hstatu\x1b"
              "8cd\r\n");
}

TEST(Console, ResizeReadsTheNewGeometryAndMovesTheRegion) {
    int code = -1;
    std::string output = RunOnOutput(
        10, 20,
        [] {
            InitConsole();
            winsize size{15, 30, 0, 0};
            // This changes the size held by the pseudo-terminal itself, so ConsoleResized has to
            // ask for it again to see 30 by 15.
            ioctl(STDOUT_FILENO, TIOCSWINSZ, &size);
            ConsoleResized();
            return ScreenColumns() == 30 && ScreenRows() == 15 ? 0 : 1;
        },
        &code);
    EXPECT_EQ(code, 0);
    // The region now ends at row 15, both status rows are cleared and the cursor goes to the last
    // row.
    EXPECT_NE(output.find("\x1b[3;15r\x1b[1;1H\x1b[2K\x1b[2;1H\x1b[2K\x1b[15;1H"), std::string::npos);
}

TEST(Console, ResetRestoresTheTerminalOnceAndEndsScreenOutput) {
    std::string output = RunOnOutput(10, 20, [] {
        InitConsole();
        WriteString("partial");
        ResetTerminal();
        ResetTerminal();
        WriteString("after");
        NewLine();
        return 0;
    });
    EXPECT_EQ(Count(output, "\x1b[r"), 1u);
    // Resetting the scrolling region moves the cursor to the top left, hence the save and restore
    // around it; ?25h then makes the cursor visible.
    EXPECT_NE(output.find("partial\x1b"
                          "7\x1b[r\x1b"
                          "8\x1b[?25h\r\n"),
              std::string::npos);
    EXPECT_EQ(output.find("after"), std::string::npos);
}

TEST(Console, LinesOfDifferentThreadsNeverMix) {
    constexpr int Threads = 4, LinesEach = 100;
    // At 200 columns none of these short lines wraps, so each CR LF ends exactly one of them.
    std::string output = RunOnOutput(50, 200, [] {
        InitConsole();
        std::vector<std::thread> writers;
        for (int t = 0; t < Threads; ++t) {
            writers.emplace_back([t] {
                for (int i = 0; i < LinesEach; ++i) {
                    // The guard spans all pieces of one line and the status write after it, so no
                    // other thread's output is expected between them.
                    ScreenGuard guard;
                    WriteString("thread ");
                    WriteNumber(t);
                    WriteString(" line ");
                    WriteNumber(i);
                    WriteString(" end");
                    NewLine();
                    if (i % 10 == 0) WriteAt(0, 0, "status");
                }
            });
        }
        for (auto& w : writers) w.join();
        return 0;
    });
    std::string lines = output.substr(output.find("\x1b[3;1H") + 6);
    // Status writes sit between lines, never inside one.
    const std::string status =
        "\x1b"
        "7\x1b[1;1Hstatus\x1b"
        "8";
    for (size_t at; (at = lines.find(status)) != std::string::npos;) lines.erase(at, status.size());
    // next[t] is the line number expected from thread t: threads may take turns in any order, but
    // the lines of one thread must stay in sequence.
    std::vector<int> next(Threads, 0);
    size_t start = 0, count = 0;
    for (size_t end; (end = lines.find("\r\n", start)) != std::string::npos; start = end + 2, ++count) {
        std::string line = lines.substr(start, end - start);
        int t = -1, i = -1;
        char tail[8] = {};
        ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d %3s", &t, &i, tail), 3) << line;
        ASSERT_TRUE(t >= 0 && t < Threads) << line;
        EXPECT_EQ(i, next[t]++) << line;
        EXPECT_STREQ(tail, "end") << line;
    }
    EXPECT_EQ(count, size_t(Threads * LinesEach));
    // start is just past the last CR LF, so unfinished text at the end would fail here.
    EXPECT_EQ(start, lines.size());
}

}  // namespace
}  // namespace bx
