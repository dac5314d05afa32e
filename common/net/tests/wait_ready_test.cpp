/*
 * Checks the deadline waits against real pipes, whose ends are filled or closed to bring about
 * each outcome. A table runs the single-descriptor wait through its four results, then separate
 * tests cover its timing, a wake-up from another thread and interruption by signals. The last two
 * tests wait on several descriptors at once and look at the result left in each entry as well as
 * the overall one. No test reads a byte back, so a pipe once made ready stays ready for later
 * waits.
 */
#include "common/net/wait_ready.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace bx {
namespace {

// Owns both ends of a pipe. A closed end becomes -1, so a test can close one early and the
// destructor will not close that number again, when it might already belong to another descriptor.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void CloseWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    // The member named write hides the system call inside this struct, hence the leading :: here
    // and in the close methods.
    void Put(char c) { ASSERT_EQ(::write(write, &c, 1), 1); }
};

// Turns a result into text so that a failed comparison in the table prints a word instead of raw
// enum bytes.
const char* Name(WaitResult result) {
    switch (result) {
        case WaitResult::Ready: return "Ready";
        case WaitResult::TimedOut: return "TimedOut";
        case WaitResult::Error: return "Error";
        case WaitResult::HungUp: return "HungUp";
    }
    return "?";
}

struct WaitCase {
    const char* name;
    // Prepares the pipe and returns the descriptor to wait on.
    std::function<int(Pipe&)> prepare;
    Readiness want;
    WaitResult expected;
};

TEST(WaitUntilReady, Table) {
    const WaitCase cases[] = {
        {"byte_waiting_is_ready", [](Pipe& p) { p.Put('x'); return p.read; }, Readiness::Readable, WaitResult::Ready},
        {"empty_pipe_times_out", [](Pipe& p) { return p.read; }, Readiness::Readable, WaitResult::TimedOut},
        {"byte_then_writer_gone_is_ready",
         [](Pipe& p) {
             p.Put('x');
             p.CloseWrite();
             return p.read;
         },
         Readiness::Readable, WaitResult::Ready},
        {"writer_gone_is_hung_up",
         [](Pipe& p) {
             p.CloseWrite();
             return p.read;
         },
         Readiness::Readable, WaitResult::HungUp},
        {"empty_pipe_is_writable", [](Pipe& p) { return p.write; }, Readiness::Writable, WaitResult::Ready},
        {"reader_gone_is_hung_up",
         [](Pipe& p) {
             // With no reader left, poll can report the write end as writable and in error
             // together; the hang-up has to win.
             p.CloseRead();
             return p.write;
         },
         Readiness::Writable, WaitResult::HungUp},
        {"closed_descriptor_is_an_error",
         [](Pipe& p) {
             // The number is kept before CloseRead overwrites it with -1. Nothing may open a
             // descriptor before the wait, or it could be given this same number.
             int fd = p.read;
             p.CloseRead();
             return fd;
         },
         Readiness::Readable, WaitResult::Error},
    };
    for (const WaitCase& c : cases) {
        Pipe pipe;
        int fd = c.prepare(pipe);
        // A deadline already passed: the answer is what is there now.
        EXPECT_STREQ(Name(WaitUntilReady(fd, c.want, MonotonicMs() - 1)), Name(c.expected)) << c.name;
        // A deadline still ahead must give the same answer; only the empty pipe uses up the 20 ms.
        EXPECT_STREQ(Name(WaitUntilReady(fd, c.want, MonotonicMs() + 20)), Name(c.expected)) << c.name;
    }
}

TEST(WaitUntilReady, TimesOutNotBeforeTheDeadline) {
    Pipe pipe;
    const int64_t deadline = MonotonicMs() + 50;
    EXPECT_EQ(WaitUntilReady(pipe.read, Readiness::Readable, deadline), WaitResult::TimedOut);
    // If poll wakes at 1049 for a deadline of 1050, the wait polls again for 1 ms, so TimedOut is
    // returned only once this clock has reached 1050.
    EXPECT_GE(MonotonicMs(), deadline);
}

TEST(WaitUntilReady, WakesWhenTheByteArrives) {
    Pipe pipe;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pipe.Put('x');
    });
    // The result is Ready even if the byte comes before the wait begins. Without a deadline, a
    // missed wake-up would hang here.
    EXPECT_EQ(WaitUntilReady(pipe.read, Readiness::Readable, NoDeadline), WaitResult::Ready);
    writer.join();
}

// Atomic because the handler adds to it while the interrupting thread reads it.
std::atomic<int> signalsTaken{0};
void TakeSignal(int) { signalsTaken.fetch_add(1); }

TEST(WaitUntilReady, SignalsDoNotEndTheWait) {
    struct sigaction action{}, previous{};
    action.sa_handler = TakeSignal;  // no SA_RESTART: poll fails with EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    Pipe pipe;
    // Taken here because inside the lambda pthread_self would name the interrupting thread.
    const pthread_t waiter = pthread_self();
    const int before = signalsTaken.load();
    std::atomic<bool> returned{false};
    bool waitingAfterSignals = false;
    std::thread interrupter([&] {
        // Ten rounds of about 200 ms at most take some 2 s, well inside the 10 s deadline below.
        for (int i = 0; i < 10; ++i) {
            const int taken = signalsTaken.load();
            pthread_kill(waiter, SIGUSR1);
            // Each one is taken before the next is sent where it can be: two
            // pending signals merge into one, and ThreadSanitizer holds them
            // back for a while.
            for (int spin = 0; spin < 200 && signalsTaken.load() == taken; ++spin)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Must be sampled before Put, since the byte ends the wait. The plain bool is enough
        // because it is read only after join.
        waitingAfterSignals = !returned.load();
        pipe.Put('x');
    });
    EXPECT_EQ(WaitUntilReady(pipe.read, Readiness::Readable, MonotonicMs() + 10000), WaitResult::Ready);
    returned.store(true);
    interrupter.join();
    EXPECT_TRUE(waitingAfterSignals);
    // Merged signals may be counted once, so ten cannot be demanded.
    EXPECT_GE(signalsTaken.load() - before, 1);
    // Restored only after join, when no more signals are sent: the default action of SIGUSR1 ends
    // the process.
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(WaitUntilAnyReady, EachEntrySaysWhatItFound) {
    Pipe quiet, busy, gone;
    busy.Put('x');
    gone.CloseWrite();
    std::array<WaitEntry, 3> entries{{{quiet.read, Readiness::Readable},
                                      {busy.read, Readiness::Readable},
                                      {gone.read, Readiness::Readable}}};
    // The busy and hung-up pipes end the wait at once; the quiet one is marked TimedOut although
    // no deadline passed.
    EXPECT_EQ(WaitUntilAnyReady(entries, NoDeadline), WaitResult::Ready);
    EXPECT_EQ(entries[0].result, WaitResult::TimedOut);
    EXPECT_EQ(entries[1].result, WaitResult::Ready);
    EXPECT_EQ(entries[2].result, WaitResult::HungUp);
}

TEST(WaitUntilAnyReady, ManyEntriesTimeOutTogether) {
    // More descriptors than one wait holds without allocating.
    std::array<Pipe, 6> pipes;
    std::array<WaitEntry, 6> entries;
    for (size_t i = 0; i < pipes.size(); ++i) entries[i] = WaitEntry{pipes[i].read, Readiness::Readable};
    EXPECT_EQ(WaitUntilAnyReady(entries, MonotonicMs() + 10), WaitResult::TimedOut);
    // The last of six entries lies beyond the four held inline, and the second wait must replace
    // the results left by the first.
    pipes[5].Put('x');
    EXPECT_EQ(WaitUntilAnyReady(entries, MonotonicMs() + 10000), WaitResult::Ready);
    EXPECT_EQ(entries[5].result, WaitResult::Ready);
    EXPECT_EQ(entries[0].result, WaitResult::TimedOut);
}

}  // namespace
}  // namespace bx
