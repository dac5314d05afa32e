/*
 * Drives a Channel from outside and checks line reading, body reads, the kinds of send, read
 * deadlines and closing. Most tests put the channel on one end of a socketpair and play the client
 * on the other; one runs it over a MemoryStream instead. Where a test sends much data, a second
 * thread reads the peer end meanwhile, and the channel is destroyed before that thread is joined,
 * because the reader stops only at the end of the stream.
 */
#include "common/net/channel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <thread>

#include <cstdio>
#include <string>
#include <vector>

namespace bx {
namespace {

// A channel over one end of a socketpair; the test writes to the other end.
struct Pair {
    // Owned by the pair and closed by its destructor; a test that closes it earlier sets it to -1
    // so that it is not closed twice.
    int peer = -1;
    std::unique_ptr<Channel> channel;
    explicit Pair(bool secure = false) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        channel = std::make_unique<Channel>(fds[0], secure);
        peer = fds[1];
    }
    ~Pair() {
        if (peer >= 0) ::close(peer);
    }
    // A failed ASSERT here returns from this helper only, not from the test that called it.
    void Write(std::string_view bytes) { ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    void CloseWrite() { ::shutdown(peer, SHUT_WR); }
    // Returns once the channel's side has ended or the read fails, so the channel must be closed
    // first or from another thread, or this waits forever.
    std::string ReadAll() {
        std::string all;
        char block[4096];
        ssize_t n;
        while ((n = ::read(peer, block, sizeof block)) > 0) all.append(block, n);
        return all;
    }
};

struct LineCase {
    const char* name;
    std::string input;
    size_t capacity;
    std::vector<std::string> lines;  // expected lines before the read fails
};

// The capacity counts one place more than the line can hold: with 512, a line of 511 bytes is kept
// whole and one of 512 loses its last byte. What is cut is dropped up to the line's end, so the
// next read starts at the next line.
TEST(ChannelReadLine, Table) {
    const std::string longLine(2048, 'x');
    const LineCase cases[] = {
        {"crlf_then_lf_only_empty_line", "GET / HTTP/1.1\r\n\n", 1024, {"GET / HTTP/1.1", ""}},
        {"lf_alone_ends_line", "abc\ndef\n", 1024, {"abc", "def"}},
        {"lone_cr_is_dropped", "abc\rdef\r\n", 1024, {"abcdef"}},
        {"cr_cr_lf_keeps_one_cr", "abc\r\r\n", 1024, {"abc\r"}},
        {"three_crs_keep_two", "abc\r\r\r\n", 1024, {"abc\r\r"}},
        {"long_line_cut_rest_dropped", longLine + "\r\nnext\r\n", 1024, {longLine.substr(0, 1023), "next"}},
        {"exact_capacity_minus_one", std::string(511, 'a') + "\n", 512, {std::string(511, 'a')}},
        {"one_past_capacity", std::string(512, 'a') + "\n", 512, {std::string(511, 'a')}},
        {"unterminated_last_line_fails", "abc", 1024, {}},
        {"empty_input_fails", "", 1024, {}},
        {"nul_byte_is_kept", std::string("a\0b\n", 4), 1024, {std::string("a\0b", 3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        p.Write(c.input);
        // Ends the input, so the read after the last expected line fails instead of waiting for
        // more.
        p.CloseWrite();
        std::string line;
        for (const auto& expected : c.lines) {
            ASSERT_TRUE(p.channel->ReadLine(line, c.capacity));
            EXPECT_EQ(line, expected);
        }
        EXPECT_FALSE(p.channel->ReadLine(line, c.capacity));
    }
}

// The same line rules over the in-memory stream: the channel never
// depends on a socket.
TEST(ChannelOverMemory, LinesBodyAndEveryKindOfSend) {
    auto stream = std::make_unique<MemoryStream>("GET / HTTP/1.1\r\nHost: a\n\nbody");
    // Kept to inspect the output later; the channel owns the stream from the next line on, so the
    // pointer is good only while the channel lives.
    MemoryStream* memory = stream.get();
    Channel channel(std::move(stream));
    EXPECT_FALSE(channel.Secure());
    EXPECT_EQ(channel.Socket(), -1);
    std::string line;
    const char* expected[] = {"GET / HTTP/1.1", "Host: a", ""};
    for (const char* want : expected) {
        ASSERT_TRUE(channel.ReadLine(line, 1024));
        EXPECT_EQ(line, want);
    }
    char body[8] = {};
    // Eight bytes are asked for but four are left, so the count is short because the input ended.
    EXPECT_EQ(channel.Receive(body, sizeof body), 4u);
    EXPECT_EQ(std::string(body, 4), "body");
    EXPECT_FALSE(channel.ReadLine(line, 1024));

    char file[] = "/tmp/bx-memory-stream-XXXXXX";
    int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    ::unlink(file);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);
    std::string a = "head", b = "er";
    // The empty piece with a null base must add nothing: 4 + 0 + 2 gives the 6 expected below.
    iovec pieces[] = {{a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()}};
    EXPECT_EQ(channel.SendV(pieces, 3), 6);
    EXPECT_EQ(channel.SendMore(":", 1), 1);
    // Starting at 2 in a file of 10 bytes, a request for 100 sends the 8 that exist and leaves the
    // offset at 10.
    uint64_t offset = 2;
    EXPECT_EQ(channel.SendFile(fd, offset, 100), 8);
    EXPECT_EQ(offset, 10u);
    channel.SendEOL();
    ::close(fd);
    EXPECT_EQ(memory->Output(), "header:23456789\r\n");
    EXPECT_EQ(channel.BytesSent(), memory->Output().size());
    // Draining ends the output side, after which the memory stream refuses writes; that is why the
    // late send gives -1.
    channel.DrainBeforeClose(10, 10);
    EXPECT_TRUE(memory->OutputEnded());
    EXPECT_EQ(channel.Send("late"), -1);
}

TEST(ChannelReadLine, LineInSmallPieces) {
    Pair p;
    // One byte at a time, a millisecond apart, so the line has to be put together from many reads.
    std::thread writer([&] {
        for (char c : std::string("GET /slow HTTP/1.1\r\n")) {
            p.Write(std::string(1, c));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::string line;
    EXPECT_TRUE(p.channel->ReadLine(line, 1024));
    EXPECT_EQ(line, "GET /slow HTTP/1.1");
    writer.join();
}

TEST(ChannelReadLine, SecureChannelReadsNothing) {
    Pair p(true);
    p.Write("GET / HTTP/1.1\r\n");
    std::string line;
    EXPECT_FALSE(p.channel->ReadLine(line, 1024));
    char b[8];
    EXPECT_EQ(p.channel->Receive(b, sizeof b), 0u);
    // The secure channel never closed the socket and left the bytes unread.
    EXPECT_EQ(::recv(p.channel->Socket(), b, sizeof b, MSG_DONTWAIT), 8);
    ::close(p.channel->Socket());
}

TEST(ChannelReceive, BufferedBytesComeFirst) {
    Pair p;
    p.Write("POST /x HTTP/1.1\r\n\r\nbody-bytes");
    std::string line;
    ASSERT_TRUE(p.channel->ReadLine(line, 1024));
    ASSERT_TRUE(p.channel->ReadLine(line, 1024));
    EXPECT_EQ(line, "");
    // Reading the head also took the 10 bytes of "body-bytes" into the channel's buffer.
    EXPECT_EQ(p.channel->Buffered(), 10u);
    p.Write("-and-more");
    p.CloseWrite();
    char body[64] = {};
    // 10 buffered bytes and the 9 of "-and-more" written since make 19, joined in one call.
    EXPECT_EQ(p.channel->Receive(body, 19), 19u);
    EXPECT_EQ(std::string(body, 19), "body-bytes-and-more");
}

TEST(ChannelReceive, StopsAtEndOfConnection) {
    Pair p;
    p.Write("short");
    p.CloseWrite();
    char body[64];
    EXPECT_EQ(p.channel->Receive(body, sizeof body), 5u);
    EXPECT_EQ(p.channel->Receive(body, sizeof body), 0u);
}

TEST(ChannelSend, ZeroCountSendsNothing) {
    Pair p;
    EXPECT_EQ(p.channel->Send("", 0), 0);
    // Closes the channel's end so that ReadAll sees the end and returns.
    p.channel.reset();
    EXPECT_EQ(p.ReadAll(), "");
}

TEST(ChannelSend, LargeSendWithSlowReaderArrivesWhole) {
    Pair p;
    std::string big(1 << 20, 'q');
    // Marks scattered through the data make a lost, repeated or misplaced block show in the
    // comparison.
    for (size_t i = 0; i < big.size(); i += 997) big[i] = char('a' + i % 26);
    std::string got;
    // Must run during the send: once the socket is full, Send waits for the peer to read.
    std::thread reader([&] { got = p.ReadAll(); });
    EXPECT_EQ(p.channel->Send(big), (long)big.size());
    p.channel.reset();  // closes the socket: the reader sees the end
    reader.join();
    EXPECT_EQ(got, big);
}

TEST(ChannelSend, FailsAfterCancel) {
    Pair p;
    // After a cancel both directions fail at once: the send gives -1 and the read does not wait
    // for a line.
    CancelSocket(p.channel->Socket());
    EXPECT_EQ(p.channel->Send("x"), -1);
    std::string line;
    EXPECT_FALSE(p.channel->ReadLine(line, 16));
}

TEST(ChannelSend, FailsWhenPeerClosedWithoutSignal) {
    Pair p;
    ::close(p.peer);
    p.peer = -1;
    std::string big(1 << 16, 'x');
    EXPECT_EQ(p.channel->Send(big), -1);  // EPIPE, no SIGPIPE
}

TEST(ChannelSendV, AllPiecesInOrder) {
    Pair p;
    std::string a = "HTTP/1.1 200 OK\r\n", b, c(300000, 'z');
    iovec pieces[] = {{a.data(), a.size()}, {b.data(), 0}, {c.data(), c.size()}};
    std::string got;
    std::thread reader([&] { got = p.ReadAll(); });
    // The count covers every piece: 17 bytes of status line, none from the empty one and 300000 of
    // body.
    EXPECT_EQ(p.channel->SendV(pieces, 3), (long)(a.size() + c.size()));
    EXPECT_EQ(p.channel->BytesSent(), a.size() + c.size());
    p.channel.reset();
    reader.join();
    EXPECT_EQ(got, a + c);
}

TEST(ChannelSendFile, WholeFileInBlocks) {
    char name[] = "/tmp/channel_test_XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    std::string content(200000, 'f');
    for (size_t i = 0; i < content.size(); i += 13) content[i] = char('0' + i % 10);
    ASSERT_EQ(::write(fd, content.data(), content.size()), (ssize_t)content.size());
    Pair p;
    std::string got;
    std::thread reader([&] { got = p.ReadAll(); });
    uint64_t offset = 0;
    long n;
    // SendFile moves the offset itself and may send less than asked, so the loop goes on until it
    // returns 0 at the end of the file. With 200000 bytes and 65536 a call, that takes at least
    // four sending calls.
    while ((n = p.channel->SendFile(fd, offset, 65536)) > 0) {
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(offset, content.size());
    p.channel.reset();
    reader.join();
    EXPECT_EQ(got, content);
    ::close(fd);
    ::unlink(name);
}

TEST(ChannelClose, DescriptorClosedOnceByDestructor) {
    Pair p;
    // The number is saved first, since the channel is gone when fcntl checks that it no longer
    // names an open descriptor.
    int fd = p.channel->Socket();
    p.channel.reset();
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(ChannelReadLine, TellsABareCR) {
    struct Case {
        const char* name;
        std::string input;
        // True when a CR stands anywhere but directly before the LF; "a\r\r\n" counts because its
        // first CR is followed by another CR.
        bool bareCR;
    };
    const Case cases[] = {
        {"crlf", "Host: a\r\n", false},
        {"lf alone", "Host: a\n", false},
        {"cr inside", "Foo: a\rContent-Length: 5\r\n", true},
        {"cr cr lf", "Foo: a\r\r\n", true},
        {"cr first", "\rFoo: a\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        // The second line has no stray CR and shows that the flag does not carry over from the
        // first.
        p.Write(c.input + "next\r\n");
        std::string line;
        ASSERT_TRUE(p.channel->ReadLine(line, 1024));
        EXPECT_EQ(p.channel->LineHadBareCR(), c.bareCR);
        ASSERT_TRUE(p.channel->ReadLine(line, 1024));
        EXPECT_FALSE(p.channel->LineHadBareCR());  // told per line
    }
}

TEST(ChannelDeadline, FromNowEndsASilentClient) {
    Pair p;
    p.channel->StartReadDeadline(200, 500, 1000, true);
    std::string line;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(p.channel->ReadLine(line, 1024));
    EXPECT_TRUE(p.channel->TimedOut());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(ChannelDeadline, BytesAlreadyWaitingAreTakenPastTheLimit) {
    Pair p;
    p.channel->StartReadDeadline(50, 1, 50, true);
    p.Write(std::string(2000, 'b'));  // more than the channel's buffer
    // Waits well past the 50 ms limit, so the receive below starts when the time is already up,
    // with all 2000 bytes there to take.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    char body[2000];
    EXPECT_EQ(p.channel->Receive(body, sizeof body), sizeof body);
    EXPECT_FALSE(p.channel->TimedOut());
    EXPECT_EQ(p.channel->Receive(body, 1), 0u);  // nothing more comes: now the limit holds
    EXPECT_TRUE(p.channel->TimedOut());
}

TEST(ChannelDrain, EndsOurSideAndReadsWhatStillComes) {
    Pair p;
    // Nothing reads while this is written, so the amount has to fit in the socket's buffer or the
    // write would block.
    p.Write(std::string(100000, 'x'));
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p.CloseWrite();
    });
    auto start = std::chrono::steady_clock::now();
    // The 5000 ms allowed here is longer than the 4000 checked below, so passing shows that the
    // drain stopped at the peer's end and not at its limit.
    p.channel->DrainBeforeClose(5000, 1 << 20);
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));  // ended by the peer's end
    char b[4];
    EXPECT_EQ(::read(p.peer, b, sizeof b), 0);  // our side was ended
}

}  // namespace
}  // namespace bx
