/*
 * Runs one request and answer between a server stream on its own thread and a client on the test's
 * thread. RoundTrip connects the two, checks the answer and returns what AnswerOne recorded; Join
 * must come before that record is read, as the thread fills it without a lock.
 */
#include "server/tls/tests/tls_fixture.h"

namespace bx::test {

void AnswerOne(ByteStream& stream, Served& served) {
    char block[256];
    while (served.request.find('\n') == std::string::npos) {
        const long n = stream.Read(block, sizeof block);
        if (n <= 0) {
            served.lastRead = n;
            break;
        }
        served.request.append(block, static_cast<size_t>(n));
    }
    // lastRead starts at 1 and changes only when a read fails, so a positive value means a whole
    // line came.
    if (served.lastRead > 0) {
        std::string head = "reply:";
        iovec pieces[2] = {{head.data(), head.size()}, {served.request.data(), served.request.size()}};
        EXPECT_EQ(stream.Write(pieces, 2, false), long(head.size() + served.request.size()));
        stream.EndOutput();
    }
    served.failure = TLSFailure(stream);
    served.info = TLSInfo(stream);
}

// The thread is the last member, so it starts once stream_ and served_ exist.
ServerSide::ServerSide(TLSServerPtr server, int socket, std::function<void(ByteStream&, Served&)> serve)
    : stream_(MakeTLSStream(std::move(server), socket)),
      thread_([this, serve = std::move(serve)] { serve(*stream_, served_); }) {}

const Served& ServerSide::Join() {
    if (thread_.joinable()) thread_.join();
    return served_;
}

Served TLSTest::RoundTrip(const TLSServerPtr& server, const ClientOptions& options, std::string* commonName,
                          SSL_SESSION** session, bool* resumed) {
    SocketPair pair = ConnectLoopback();
    ServerSide side(server, pair.server);
    {
        TestClient client(pair.client, options);
        if (client.Handshake()) {
            EXPECT_TRUE(client.Send("hello\n"));
            std::string answer;
            EXPECT_TRUE(client.ReceiveToEnd(answer));
            EXPECT_EQ(answer, "reply:hello\n");
            if (commonName != nullptr) *commonName = client.PeerCommonName();
            // TLS 1.3 sends its tickets after the handshake, so the session is taken only once
            // everything has been read.
            if (session != nullptr) *session = client.TakeSession();
            if (resumed != nullptr) *resumed = client.Resumed();
        }
    }
    return side.Join();
}

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

}  // namespace bx::test
