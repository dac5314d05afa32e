// The TLS stream against a real OpenSSL client on loopback: blocking and
// non-blocking calls, the protocols and names it takes, and clients that
// misbehave.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "server/tls/tests/tls_fixture.h"

namespace bx::test {
namespace {

// Runs a server-side TLS stream on one end of a loopback socket pair against a client on the
// other, checking bytes, negotiated values and failure texts. Each test gets a freshly loaded
// server_. Tests either hand the server end to a ServerSide, whose Join yields the Served record
// to check, or hold the stream themselves and drive it with ReadNow, WriteNow and FlushNow. In the
// second form the client's blocking calls need a thread of their own wherever they depend on the
// stream making progress. Across the tests a last result of 0 means an orderly end and -1 a
// failure.
class TLSStream : public TLSTest {
protected:
    void SetUp() override {
        const std::string certificate = Certify("server", "server.test");
        TLSLoad load = LoadTLSServer(SettingsFor(certificate, KeyOf(certificate)), nullptr);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null server_.
        ASSERT_TRUE(load.server) << Joined(load.lines);
        server_ = load.server;
    }
    TLSServerPtr server_;
};

TEST_F(TLSStream, BlockingRoundTrip) {
    ClientOptions options;
    options.serverName = "server.test";
    options.alpn = {"http/1.1"};
    std::string name;
    const Served served = RoundTrip(server_, options, &name);
    EXPECT_EQ(served.request, "hello\n");
    EXPECT_EQ(served.failure, "");
    EXPECT_EQ(name, "server.test");
    EXPECT_TRUE(served.info.established);
    EXPECT_EQ(served.info.serverName, "server.test");
    // The options set no version limits, so both sides must settle on the highest version they
    // share.
    EXPECT_EQ(served.info.protocol, "TLSv1.3");
    EXPECT_FALSE(served.info.cipher.empty());
    EXPECT_EQ(served.info.alpn, "http/1.1");
}

// Waits for what the stream said it waits for.
bool WaitAsTold(const ByteStream& stream) {
    // The direction must come from the stream, because a TLS read can need to send and a write can
    // need to receive; always polling for input could stall until the ten seconds run out. A
    // hang-up or socket error also makes poll return 1, and the next stream call then reports it.
    pollfd entry{stream.Descriptor(), short(stream.WaitsForWritable() ? POLLOUT : POLLIN), 0};
    return ::poll(&entry, 1, 10000) == 1;
}

// Drives the handshake through ReadNow alone (the client sends nothing after it).
bool Establish(ByteStream& stream) {
    char block[256];
    for (;;) {
        // NothingNow is the only result that keeps the loop going. Data, an end or a failure all
        // return false, even if the handshake has just finished, so the client must stay silent
        // until this returns.
        if (stream.ReadNow(block, sizeof block) != ByteStream::NothingNow) return false;
        if (TLSInfo(stream).established) return true;
        if (!WaitAsTold(stream)) return false;
    }
}

TEST_F(TLSStream, NonBlockingRoundTrip) {
    SocketPair pair = ConnectLoopback();
    ServerSide side(server_, pair.server, [](ByteStream& stream, Served& served) {
        char block[64];
        while (served.request.find('\n') == std::string::npos) {
            const long n = stream.ReadNow(block, sizeof block);
            if (n == ByteStream::NothingNow) {
                // Nothing to read yet is no error here: the loop waits and then repeats the same
                // call.
                ASSERT_TRUE(WaitAsTold(stream));
                continue;
            }
            ASSERT_GT(n, 0) << TLSFailure(stream);
            served.request.append(block, static_cast<size_t>(n));
        }
        std::string answer = "reply:" + served.request;
        iovec piece{answer.data(), answer.size()};
        // The count is what the stream accepted, not what reached the socket: all 12 bytes of
        // "reply:hello\n" count even if some are still kept. That is why the flush loop follows.
        ASSERT_EQ(stream.WriteNow(&piece, 1, false), long(answer.size()));
        while (stream.OutputKept()) {
            ASSERT_TRUE(WaitAsTold(stream));
            ASSERT_GE(stream.FlushNow(), 0);
        }
        // Ending the output lets the client's ReceiveToEnd return, after which the client sends
        // its own close_notify. The stream can still read, which the loop below relies on.
        stream.EndOutput();
        // The client's close_notify and end read as the end.
        for (;;) {
            const long n = stream.ReadNow(block, sizeof block);
            if (n != ByteStream::NothingNow) {
                served.lastRead = n;
                break;
            }
            ASSERT_TRUE(WaitAsTold(stream));
        }
        // Taken inside the callback, while the stream is at hand; the test body sees only the
        // Served record.
        served.info = TLSInfo(stream);
    });
    {
        TestClient client(pair.client, {});
        ASSERT_TRUE(client.Handshake()) << client.Error();
        // A request in two records: the server reads them as they come.
        ASSERT_TRUE(client.Send("hel"));
        ASSERT_TRUE(client.Send("lo\n"));
        std::string answer;
        EXPECT_TRUE(client.ReceiveToEnd(answer));
        EXPECT_EQ(answer, "reply:hello\n");
        SSL_shutdown(client.Handle());
    }
    const Served& served = side.Join();
    EXPECT_EQ(served.request, "hello\n");
    EXPECT_EQ(served.lastRead, 0);
    EXPECT_TRUE(served.info.established);
}

// A read fills the whole buffer from several records, so a short count
// means nothing more is there.
TEST_F(TLSStream, ReadNowTakesEveryRecordThere) {
    SocketPair pair = ConnectLoopback();
    TestClient client(pair.client, {});
    std::unique_ptr<ByteStream> stream = MakeTLSStream(server_, pair.server);
    // The client's handshake blocks until the server answers, and the server side advances only
    // through Establish on this thread, so the two must run at once.
    std::thread handshake([&] { ASSERT_TRUE(client.Handshake()); });
    char block[4096];
    ASSERT_TRUE(Establish(*stream));
    handshake.join();
    std::string sent;
    // Ten records of 9 bytes and ten of 10 make 190 bytes, so a single read into the 4096-byte
    // block has room for them all.
    for (int i = 0; i < 20; ++i) {
        const std::string record = "record " + std::to_string(i) + ";";
        ASSERT_TRUE(client.Send(record));
        sent += record;
    }
    std::string got;
    while (got.size() < sent.size()) {
        // This wait also guards the rule under test. If ReadNow returned early with records still
        // held inside TLS, the socket could have nothing left to report and the poll would time
        // out.
        ASSERT_TRUE(WaitAsTold(*stream));
        const long n = stream->ReadNow(block, sizeof block);
        // The socket can be readable while a record is still incomplete, so an empty result only
        // means waiting again.
        if (n == ByteStream::NothingNow) continue;
        ASSERT_GT(n, 0);
        got.append(block, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, sent);
    // The client is still connected, so the drained stream must answer NothingNow and not 0, which
    // would mean the end.
    EXPECT_EQ(stream->ReadNow(block, sizeof block), ByteStream::NothingNow);
}

struct VersionCase {
    const char* name;
    int version;
    bool accepted;
};

TEST_F(TLSStream, OnlyTLS12And13) {
    const VersionCase cases[] = {{"TLS 1.0", TLS1_VERSION, false},
                                 {"TLS 1.1", TLS1_1_VERSION, false},
                                 {"TLS 1.2", TLS1_2_VERSION, true},
                                 {"TLS 1.3", TLS1_3_VERSION, true}};
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair = ConnectLoopback();
        ServerSide side(server_, pair.server);
        {
            ClientOptions options;
            // Equal limits pin the client to one version, so it cannot fall back to another and
            // hide a refusal.
            options.minVersion = options.maxVersion = c.version;
            TestClient client(pair.client, options);
            EXPECT_EQ(client.Handshake(), c.accepted) << client.Error();
            if (c.accepted) {
                client.Send("hi\n");
                // Nine is the length of "reply:hi\n": six bytes of prefix and the three sent.
                EXPECT_EQ(client.Receive(9), "reply:hi\n");
            }
        }
        const Served& served = side.Join();
        if (c.accepted) {
            EXPECT_EQ(served.failure, "");
        } else {
            EXPECT_EQ(served.lastRead, -1);
            // Matches part of the OpenSSL reason, so the refusal must be about the version and not
            // some other handshake failure.
            EXPECT_NE(served.failure.find("unsupported protocol"), std::string::npos) << served.failure;
        }
    }
}

struct ALPNCase {
    const char* name;
    std::vector<std::string> offered;
    bool accepted;
    // Compared with what the client and the server each report; empty means no protocol was
    // agreed. Rejected cases do not use it.
    const char* agreed;
};

TEST_F(TLSStream, ApplicationProtocol) {
    // The third case shows that an unknown first choice is passed over for a later match, while
    // the fourth shows that an offer without a match ends the handshake. Offering nothing is still
    // accepted.
    const ALPNCase cases[] = {{"none offered", {}, true, ""},
                              {"http/1.1 alone", {"http/1.1"}, true, "http/1.1"},
                              {"h2 first", {"h2", "http/1.1"}, true, "http/1.1"},
                              {"only protocols it does not speak", {"h2", "spdy/3"}, false, ""}};
    for (const ALPNCase& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair = ConnectLoopback();
        ServerSide side(server_, pair.server);
        {
            ClientOptions options;
            options.alpn = c.offered;
            TestClient client(pair.client, options);
            ASSERT_EQ(client.Handshake(), c.accepted) << client.Error();
            if (c.accepted) {
                EXPECT_EQ(client.ALPN(), c.agreed);
                client.Send("x\n");
                client.Receive(8);
            } else {
                EXPECT_NE(client.Error().find("no application protocol"), std::string::npos) << client.Error();
            }
        }
        const Served& served = side.Join();
        if (c.accepted) {
            EXPECT_EQ(served.info.alpn, c.agreed);
        } else {
            EXPECT_NE(served.failure, "");
        }
    }
}

TEST_F(TLSStream, PlainHTTPFailsWithAReason) {
    SocketPair pair = ConnectLoopback();
    ServerSide side(server_, pair.server);
    const std::string request = "GET / HTTP/1.1\r\nHost: server.test\r\n\r\n";
    // Goes straight onto the socket with no TLS client in between, so the first bytes the server
    // reads are plain text.
    ASSERT_EQ(::send(pair.client, request.data(), request.size(), MSG_NOSIGNAL), long(request.size()));
    const Served& served = side.Join();
    EXPECT_EQ(served.lastRead, -1);
    EXPECT_NE(served.failure.find("plain HTTP"), std::string::npos) << served.failure;
    ::close(pair.client);
}

TEST_F(TLSStream, BytesThatAreNotTLS) {
    // The explicit length 10 keeps the zero byte in the first literal; built as a plain C string
    // it would stop after three bytes.
    const std::string inputs[] = {std::string("\x16\x03\x01\x00\x05hello", 10), std::string(300, '\0'),
                                  std::string("\x16\x03\x03\xff\xff", 5) + std::string(2000, 'A')};
    for (const std::string& input : inputs) {
        SocketPair pair = ConnectLoopback();
        ServerSide side(server_, pair.server);
        ::send(pair.client, input.data(), input.size(), MSG_NOSIGNAL);
        ::shutdown(pair.client, SHUT_WR);
        // The client's sending side is already shut, so a server still hoping for more bytes meets
        // the end and Join can return.
        const Served& served = side.Join();
        EXPECT_EQ(served.lastRead, -1);
        EXPECT_NE(served.failure, "");
        ::close(pair.client);
    }
}

TEST_F(TLSStream, ClientThatVanishesMidHandshake) {
    SocketPair pair = ConnectLoopback();
    ServerSide side(server_, pair.server);
    {
        // The hello is made in memory and sent by hand, so the client is surely gone before it could read
        // the server's answer (a real client on the socket may finish the handshake first on a fast machine).
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(ctx);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        // The SSL object now owns both memory buffers, so SSL_free releases them and they must not
        // be freed separately.
        SSL_set_bio(ssl, in, out);
        EXPECT_EQ(SSL_connect(ssl), -1);
        // The hello has been written to one buffer and the other is empty, so the client can only
        // ask for the server's answer.
        EXPECT_EQ(SSL_get_error(ssl, -1), SSL_ERROR_WANT_READ);
        char* hello = nullptr;
        // The pointer refers to the buffer's own memory, so the bytes must be sent before
        // SSL_free.
        const long length = BIO_get_mem_data(out, &hello);
        ASSERT_GT(length, 0);
        EXPECT_EQ(::send(pair.client, hello, size_t(length), MSG_NOSIGNAL), length);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(pair.client);
    }
    const Served& served = side.Join();
    // Part of a handshake had arrived, so this is a failure; a client that closes before sending a
    // byte reads as a plain end in the next test.
    EXPECT_EQ(served.lastRead, -1);
    EXPECT_NE(served.failure, "");
}

TEST_F(TLSStream, ClientThatSaysNothingIsAnEnd) {
    SocketPair pair = ConnectLoopback();
    ServerSide side(server_, pair.server);
    ::close(pair.client);
    const Served& served = side.Join();
    EXPECT_EQ(served.lastRead, 0);
    EXPECT_EQ(served.failure, "");
}

// Another thread's shutdown ends a read blocked in the handshake or after it.
TEST_F(TLSStream, ShutdownEndsABlockedRead) {
    for (bool established : {false, true}) {
        SCOPED_TRACE(established ? "established" : "in the handshake");
        SocketPair pair = ConnectLoopback();
        // A copy of the descriptor lets this thread shut the socket down while the other one is
        // inside a stream call.
        const int socket = pair.server;
        ServerSide side(server_, pair.server);
        TestClient client(pair.client, {});
        if (established) {
            ASSERT_TRUE(client.Handshake());
        }
        // The reader waits for the request; the shutdown must end it.
        ::shutdown(socket, SHUT_RDWR);
        const Served& served = side.Join();
        // Either an end (0) or a failure (-1) will do; what matters is that the read returns.
        EXPECT_LE(served.lastRead, 0);
    }
}

// A blocking write to a client that does not read ends at another thread's shutdown.
TEST_F(TLSStream, ShutdownEndsABlockedWrite) {
    SocketPair pair = ConnectLoopback();
    const int socket = pair.server;
    std::atomic<bool> blocked{false};
    ServerSide side(server_, pair.server, [&](ByteStream& stream, Served& served) {
        char byte;
        // Reading the client's one byte first completes the handshake, so the writes that follow
        // carry only application data.
        ASSERT_EQ(stream.Read(&byte, 1), 1);
        std::string block(65536, 'z');
        iovec piece{block.data(), block.size()};
        // Up to 10000 blocks of 65536 bytes, about 655 MB, is far more than the socket buffers
        // hold, so a write must block while the client reads nothing.
        for (int i = 0; i < 10000; ++i) {
            blocked = true;  // from here on a write may wait
            // lastRead carries the write's result here. A shutdown landing between two writes
            // makes the next one fail, so the outcome does not depend on timing.
            if ((served.lastRead = stream.Write(&piece, 1, false)) < 0) break;
        }
    });
    TestClient client(pair.client, {});
    ASSERT_TRUE(client.Handshake());
    client.Send("g");
    while (!blocked) std::this_thread::yield();
    ::shutdown(socket, SHUT_RDWR);
    EXPECT_EQ(side.Join().lastRead, -1);
}

// A client that does not read: what the socket does not take is kept,
// flushed later, and nothing is lost or reordered.
TEST_F(TLSStream, WriteNowKeepsWhatTheSocketDoesNotTake) {
    SocketPair pair = ConnectLoopback();
    const int small = 16384;
    ::setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(pair.client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    TestClient client(pair.client, {});
    std::unique_ptr<ByteStream> stream = MakeTLSStream(server_, pair.server);
    std::thread handshake([&] { ASSERT_TRUE(client.Handshake()); });
    ASSERT_TRUE(Establish(*stream));
    handshake.join();

    // A pattern that shows any loss or reordering; well past the buffers.
    const size_t total = 4 << 20;
    std::string data(total, '\0');
    // Neighbouring letters step by 7, and the added i / 4093 shifts the pattern by one every 4093
    // bytes. Index 4093 gives (28651 + 1) % 26 = 0, an 'a', where the plain step would give 'z',
    // so moved stretches show up too.
    for (size_t i = 0; i < total; ++i) data[i] = char('a' + (i * 7 + i / 4093) % 26);
    size_t taken = 0;
    bool sawKept = false;
    // Until the socket is full: the client reads nothing yet.
    for (int round = 0; round < 100000 && taken < total; ++round) {
        // Both lengths are cut to what remains. With 500 bytes left the first piece is 500 long
        // and the second is empty, so neither runs past the data.
        iovec pieces[2] = {{data.data() + taken, std::min<size_t>(1000, total - taken)},
                           {data.data() + taken + std::min<size_t>(1000, total - taken),
                            std::min<size_t>(40000, total - taken - std::min<size_t>(1000, total - taken))}};
        const long n = stream->WriteNow(pieces, 2, false);
        ASSERT_GE(n, 0) << TLSFailure(*stream);
        // Bytes the stream keeps count as taken and must not be offered again, or the client would
        // receive them twice.
        taken += static_cast<size_t>(n);
        if (stream->OutputKept()) sawKept = true;
        if (n == 0) break;
    }
    EXPECT_TRUE(sawKept);
    // Some data must still be unaccepted, which shows the stream pushed back instead of storing
    // everything.
    ASSERT_LT(taken, total);
    EXPECT_TRUE(stream->WaitsForWritable());

    // The rest at loopback speed.
    const int large = 1 << 20;
    ::setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
    ::setsockopt(pair.client, SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
    std::string received;
    // The client reads on its own thread while this one keeps writing; received is looked at only
    // after the join.
    std::thread reader([&] { received = client.Receive(total); });
    // Both conditions are needed: the last bytes may be accepted, making taken equal to total,
    // while the stream still keeps some of them.
    while (taken < total || stream->OutputKept()) {
        if (stream->OutputKept()) {
            ASSERT_TRUE(WaitAsTold(*stream));
            ASSERT_GE(stream->FlushNow(), 0);
            continue;
        }
        iovec piece{data.data() + taken, std::min<size_t>(70000, total - taken)};
        const long n = stream->WriteNow(&piece, 1, false);
        ASSERT_GE(n, 0);
        taken += static_cast<size_t>(n);
    }
    reader.join();
    EXPECT_EQ(received.size(), total);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of four megabytes.
    EXPECT_TRUE(received == data);
}

TEST_F(TLSStream, WriteFileSendsTheFile) {
    const std::string file = dir_ / "body";
    std::string body(100000, 'x');
    for (size_t i = 0; i < body.size(); ++i) body[i] = char('0' + i % 10);
    WriteText(file, body);
    SocketPair pair = ConnectLoopback();
    ServerSide side(server_, pair.server, [&](ByteStream& stream, Served& served) {
        char block[8];
        served.lastRead = stream.Read(block, 1);
        const int fd = ::open(file.c_str(), O_RDONLY);
        // The loop below never changes offset itself, so it ends only because WriteFile moves it
        // past the bytes it took.
        uint64_t offset = 0;
        while (offset < body.size()) ASSERT_GT(stream.WriteFile(fd, offset, body.size() - offset), 0);
        // With offset at the end of the file, asking for 10 more bytes gives 0, not a failure.
        EXPECT_EQ(stream.WriteFile(fd, offset, 10), 0);
        ::close(fd);
        stream.EndOutput();
    });
    TestClient client(pair.client, {});
    ASSERT_TRUE(client.Handshake());
    client.Send("g");
    std::string got;
    EXPECT_TRUE(client.ReceiveToEnd(got));
    EXPECT_TRUE(got == body);
    side.Join();
}

// WaitReadable sees bytes already decrypted or read ahead inside TLS.
TEST_F(TLSStream, WaitReadableSeesBufferedBytes) {
    SocketPair pair = ConnectLoopback();
    TestClient client(pair.client, {});
    std::unique_ptr<ByteStream> stream = MakeTLSStream(server_, pair.server);
    std::thread talk([&] {
        ASSERT_TRUE(client.Handshake());
        client.Send("first;");
        client.Send("second;");
    });
    std::string got;
    // Smaller than the 6 bytes of "first;", so a read can leave "t;" decrypted inside TLS where
    // polling the socket alone would not see it.
    char block[4];
    // Thirteen is 6 bytes of "first;" plus 7 of "second;".
    while (got.size() < 13) {
        ASSERT_EQ(stream->WaitReadable(10000), 1);
        const long n = stream->Read(block, sizeof block);
        ASSERT_GT(n, 0) << TLSFailure(*stream);
        got.append(block, static_cast<size_t>(n));
    }
    talk.join();
    EXPECT_EQ(got, "first;second;");
    // With everything consumed, a zero timeout must report nothing readable, so the earlier
    // answers of 1 were not unconditional.
    EXPECT_EQ(stream->WaitReadable(0), 0);
}

}  // namespace
}  // namespace bx::test
