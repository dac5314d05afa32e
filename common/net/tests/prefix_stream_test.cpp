/*
 * Checks that a PrefixStream gives its prefix before the bytes of the stream under it, keeps their
 * order when more are added or taken back, and passes writes through. A MemoryStream stands
 * underneath, so there is no descriptor and no waiting. Some tests read through a Channel, which
 * takes ownership; they keep a plain pointer to the prefix stream to look at it afterwards.
 */
#include "common/net/prefix_stream.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bx
