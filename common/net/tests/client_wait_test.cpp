/*
 * Counts how often the client-wait hooks run around a wait. One test makes a socket stream wait on
 * a second thread and releases it with a byte from the first; the other nests waits on a single
 * thread. Each clears the hooks before it ends, so that no later wait calls them.
 */
#include "common/net/client_wait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/net/byte_stream.h"

namespace bx {
namespace {

// A read on a socket stream that finds nothing waits between the hooks.
TEST(ClientWait, ASocketStreamsWaitForItsPeerRunsTheHooks) {
    // Static, because lambdas without captures can then be used as plain function pointers;
    // atomic, because the reader thread counts while this one looks.
    static std::atomic<int> waits{0}, resumes{0};
    static constexpr ClientWaitHooks Counting{[] { ++waits; }, [] { ++resumes; }};
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::unique_ptr<ByteStream> stream = MakeSocketStream(fds[0]);
    std::thread reader([&stream] {
        SetClientWaitHooks(&Counting);
        char byte;
        EXPECT_EQ(stream->Read(&byte, 1), 1);
        EXPECT_EQ(stream->WaitReadable(0), 0);  // a look without a wait runs none
        SetClientWaitHooks(nullptr);
    });
    // Holds the byte back until the reader is known to be waiting, for up to 10000 sleeps of a
    // millisecond; sent earlier, it could be read without any wait.
    for (int i = 0; i < 10000 && waits.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(waits.load(), 1);
    EXPECT_EQ(resumes.load(), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    reader.join();
    EXPECT_EQ(resumes.load(), 1);
    EXPECT_EQ(waits.load(), 1);
    close(fds[1]);
}

TEST(ClientWait, AWaitWithinAWaitRunsTheHooksOnce) {
    static int waits = 0, resumes = 0;
    static constexpr ClientWaitHooks Counting{[] { ++waits; }, [] { ++resumes; }};
    SetClientWaitHooks(&Counting);
    {
        ClientWait outer;
        // The inner wait finds one already running and leaves both counts alone; the resume comes
        // once, when the block ends.
        ClientWait inner;
        EXPECT_EQ(waits, 1);
    }
    EXPECT_EQ(resumes, 1);
    SetClientWaitHooks(nullptr);
    { ClientWait none; }
    EXPECT_EQ(waits, 1);
}

}  // namespace
}  // namespace bx
