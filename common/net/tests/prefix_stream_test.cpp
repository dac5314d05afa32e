#include "common/net/prefix_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/net/channel.h"

namespace bx {
namespace {

// A channel reads the prefix, then the stream under it, as one input.
TEST(PrefixStream, TheChannelReadsThePrefixThenTheStream) {
    auto prefix = std::make_unique<PrefixStream>(std::make_unique<MemoryStream>("lo\r\nsecond\n"));
    PrefixStream* front = prefix.get();
    // The second line is split on purpose: "hel" comes from the prefix and "lo" from the stream
    // under it. Six bytes with the newline and three more make the 9 pending.
    front->PutInFront("first\nhel");
    EXPECT_EQ(front->Pending(), 9u);
    // Pending bytes answer at once, without asking the stream under it.
    EXPECT_EQ(front->WaitReadable(0), 1);
    Channel channel(std::move(prefix));
    std::string line;
    ASSERT_TRUE(channel.ReadLine(line, 1024));
    EXPECT_EQ(line, "first");
    ASSERT_TRUE(channel.ReadLine(line, 1024));
    EXPECT_EQ(line, "hello");
    EXPECT_EQ(front->Pending(), 0u);
    ASSERT_TRUE(channel.ReadLine(line, 1024));
    EXPECT_EQ(line, "second");
    EXPECT_FALSE(channel.ReadLine(line, 1024));
}

TEST(PrefixStream, BytesPutInFrontWhileSomeAreLeftFollowThem) {
    PrefixStream stream(std::make_unique<MemoryStream>("tail"));
    stream.PutInFront("abcd");
    char block[3];
    ASSERT_EQ(stream.Read(block, 2), 2);
    // "ab" is already read, so it is dropped and "ef" goes behind "cd", leaving "cdef".
    stream.PutInFront("ef");
    std::string all;
    long n;
    while ((n = stream.Read(block, sizeof block)) > 0) all.append(block, static_cast<size_t>(n));
    EXPECT_EQ(all, "cdeftail");
}

// Bytes received with one request and not read by it go back to the loop
// whole: the channel's buffered ones first, then the prefix's.
TEST(PrefixStream, UnreadBytesAreTakenBackInOrder) {
    auto prefix = std::make_unique<PrefixStream>(std::make_unique<MemoryStream>("socket"));
    PrefixStream* front = prefix.get();
    front->PutInFront(std::string(600, 'a') + "\nnext request");
    Channel channel(std::move(prefix));
    std::string line;
    ASSERT_TRUE(channel.ReadLine(line, 1024));
    EXPECT_EQ(line, std::string(600, 'a'));
    // The channel's buffer holds bytes it read earlier than those still in the prefix, so it has
    // to come first. How the 12 bytes are split between the two depends on the channel's buffer,
    // and only the sum is checked.
    std::string rest = channel.TakeBuffered();
    rest += front->TakePending();
    EXPECT_EQ(rest, "next request");
    EXPECT_EQ(channel.Buffered(), 0u);
    EXPECT_EQ(front->Pending(), 0u);
    char block[16];
    EXPECT_EQ(front->Read(block, sizeof block), 6);  // the stream under it follows
}

TEST(PrefixStream, WritesGoToTheStreamUnder) {
    auto memory = std::make_unique<MemoryStream>("");
    MemoryStream* under = memory.get();
    PrefixStream stream(std::move(memory));
    stream.PutInFront("unread");
    // The cast is needed because iovec has no const form; a write only reads the bytes.
    iovec piece{const_cast<char*>("out"), 3};
    EXPECT_EQ(stream.Write(&piece, 1, false), 3);
    EXPECT_EQ(under->Output(), "out");
    EXPECT_EQ(stream.Descriptor(), -1);
}

// A file larger than the socket takes waits as a range of the file while
// output is held: the writes take it all at once, each flush sends what
// fits (at most a turn's bytes), and the peer reads the file whole, in
// order, after the head; a file that shrank under it ends in a failure.
TEST(PrefixStream, HeldFileGoesOutAsTheSocketTakesIt) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    const int small = 16384;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    char name[] = "/tmp/bx-held-file-XXXXXX";
    const int file = mkstemp(name);
    ASSERT_GE(file, 0);
    unlink(name);
    std::string content;
    for (int i = 0; content.size() < 1024 * 1024; ++i) content += std::to_string(i) + ",";
    ASSERT_EQ(write(file, content.data(), content.size()), long(content.size()));

    PrefixStream stream(MakeSocketStream(pair[0]));
    ASSERT_TRUE(stream.HoldsFilesUnread());
    stream.HoldOutput(true);
    iovec head{const_cast<char*>("HEAD\n"), 5};
    ASSERT_EQ(stream.Write(&head, 1, true), 5);
    uint64_t offset = 0;
    while (offset < content.size()) {
        const size_t block = std::min<size_t>(65536, content.size() - offset);
        ASSERT_EQ(stream.WriteFile(file, offset, block), long(block));
    }
    close(file);  // the held range has a descriptor of its own
    EXPECT_TRUE(stream.OutputWaiting());
    EXPECT_GT(stream.Unsent(), 0u);

    std::string received;
    char buffer[65536];
    int flushes = 0;
    for (int flushed = 0; flushed != 1; ++flushes) {
        ASSERT_LT(flushes, 100000);
        const uint64_t before = stream.Unsent();
        flushed = stream.FlushHeld(32768);
        ASSERT_GE(flushed, 0);
        if (flushed == 2) {
            EXPECT_LE(before - stream.Unsent(), 32768u + 5u);
        }
        for (long n; (n = recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            received.append(buffer, static_cast<size_t>(n));
    }
    for (long n; (n = recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        received.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(received, "HEAD\n" + content);
    EXPECT_EQ(stream.FileBytesSent(), content.size());
    EXPECT_FALSE(stream.OutputWaiting());

    // Shrunk under the held range: the flush fails instead of waiting forever.
    char name2[] = "/tmp/bx-held-file-XXXXXX";
    const int cut = mkstemp(name2);
    ASSERT_GE(cut, 0);
    ASSERT_EQ(write(cut, content.data(), content.size()), long(content.size()));
    stream.HoldOutput(true);
    offset = 0;
    ASSERT_EQ(stream.WriteFile(cut, offset, content.size()), long(content.size()));
    ASSERT_EQ(ftruncate(cut, 100000), 0);
    unlink(name2);
    close(cut);
    int flushed = 0;
    for (int i = 0; i < 100000 && flushed >= 0; ++i) {
        flushed = stream.FlushHeld();
        while (recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
    EXPECT_EQ(flushed, -1);
    EXPECT_LE(stream.FileBytesSent(), 100000u);
    stream.DropHeld();
    EXPECT_FALSE(stream.OutputWaiting());
    close(pair[1]);
}

}  // namespace
}  // namespace bx
