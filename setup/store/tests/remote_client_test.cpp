// The client's bytes on the wire and its behaviour with hostile or broken
// peers, against the scripted fake service.
#include "setup/store/remote_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/config/tests/test_dir.h"
#include "common/config/vellum.h"
#include "setup/store/remote_choice.h"
#include "setup/store/remote_wire.h"
#include "setup/store/remote_store.h"
#include "setup/store/store.h"
#include "setup/store/tests/store_test_support.h"

namespace bx::setup::test {
namespace {

using bx::test::TempDir;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

// A short time-out keeps the silent-peer cases quick; the default is 15 s.
constexpr int TestTimeoutMs = 400;

// The connection, time-out and settings are reached through free functions and outlive a single
// test, so each test starts with the short time-out and ends disconnected with the default
// restored.
class RemoteClient : public ::testing::Test {
protected:
    void SetUp() override {
        SetRemoteTimeout(TestTimeoutMs);
        StoreSetFileNames(false);
    }
    void TearDown() override {
        RemoteDisconnect();
        SetRemoteTimeout(RemoteTimeoutMs);
    }
    // Connected and logged in, with the wire record cleared.
    void Login(FakeRemoteService& service) {
        // The service records a line before it answers, so once the login has succeeded both of
        // its lines are already in the record and none can slip in after the clear.
        ASSERT_TRUE(ConnectTo(service));
        service.ClearReceived();
    }
    TempDir dir;
    // Not opened here: a test that expects an "F" line on the wire has to call Open itself.
    std::unique_ptr<ConfigStore> store = std::make_unique<RemoteStore>("Bramblex.ini");
};

// Replies to one command letter by script; everything else as a service.
FakeRemoteOptions Answering(char letter, FakeReply reply) {
    FakeRemoteOptions options;
    // Captures by value because the script outlives this function; the service calls it later from
    // its own thread.
    options.script = [letter, reply](std::string_view line) -> std::optional<FakeReply> {
        if (!line.empty() && line.front() == letter) return reply;
        return std::nullopt;
    };
    return options;
}

TEST_F(RemoteClient, ConnectSendsPasswordAndDirectoryExactly) {
    FakeRemoteService service;
    Strings statuses;
    ASSERT_TRUE(ConnectTo(service, &statuses, "127.0.0.1", "secret"));
    const std::string at = "127.0.0.1:" + std::to_string(service.Port());
    EXPECT_EQ(statuses, (Strings{"Connecting to " + at + "...", "Logging in to " + at + "...", "Connected to " + at}));
    // Compares the whole record, so an extra byte, a different order or a missing CR LF fails the
    // test.
    EXPECT_EQ(service.Received(), "Psecret\r\nC/srv/bramblex\r\n");
}

TEST_F(RemoteClient, PasswordTravelsAsTyped) {
    FakeRemoteOptions options;
    // A leading space, a percent sign and a two-byte UTF-8 character: each would show trimming,
    // escaping or re-encoding. The service compares the same bytes, so the login itself depends on
    // them too.
    options.password = " my pass%1 \xc3\xa9";
    FakeRemoteService service(options);
    ASSERT_TRUE(ConnectTo(service, nullptr, "127.0.0.1", options.password));
    EXPECT_EQ(service.Lines().front(), "P my pass%1 \xc3\xa9");
}

TEST_F(RemoteClient, BracketedDottedHostNeedsNoLookup) {
    FakeRemoteService service;
    Strings statuses;
    ASSERT_TRUE(ConnectTo(service, &statuses, "[127.0.0.1]"));
    EXPECT_EQ(statuses.front(), "Connecting to [127.0.0.1]:" + std::to_string(service.Port()) + "...");
    EXPECT_EQ(statuses.back(), "Connected to [127.0.0.1]:" + std::to_string(service.Port()));
}

// Skips the test when this machine has no IPv6 loopback.
#define SKIP_WITHOUT_IPV6_LOOPBACK(service) \
    if ((service).Port() == 0) GTEST_SKIP() << "no IPv6 loopback address ::1 on this machine"

TEST_F(RemoteClient, IPv6LiteralNeedsNoLookup) {
    FakeRemoteOptions options;
    options.ipv6 = true;
    FakeRemoteService service(options);
    SKIP_WITHOUT_IPV6_LOOPBACK(service);
    const std::string port = std::to_string(service.Port());
    struct Case {
        const char* host;
        std::string name;  // as messages name the service
    } cases[] = {
        {"[::1]", "[::1]:" + port},
        {"::1", "[::1]:" + port},
        {"0:0:0:0:0:0:0:1", "[0:0:0:0:0:0:0:1]:" + port},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        RemoteDisconnect();
        Strings statuses;
        ASSERT_TRUE(ConnectTo(service, &statuses, c.host));
        EXPECT_EQ(CurrentRemoteSettings().host, c.host);  // kept as typed
        EXPECT_EQ(RemoteServiceName(), c.name);
        // The first status is the connect: nothing was looked up.
        EXPECT_EQ(statuses, (Strings{"Connecting to " + c.name + "...", "Logging in to " + c.name + "...",
                                     "Connected to " + c.name}));
    }
    EXPECT_EQ(service.Lines().front(), "Psecret");
}

TEST_F(RemoteClient, BadIPv6LiteralIsAnUnknownHostWithoutALookup) {
    FakeRemoteService service;
    for (const char* host : {"[::1", "[::g]", "::1::2", "[::1]:3560"}) {
        SCOPED_TRACE(host);
        Strings statuses;
        EXPECT_FALSE(ConnectTo(service, &statuses, host));
        EXPECT_EQ(statuses, Strings{"Unknown host " + std::string(host)});
    }
    EXPECT_EQ(service.Connections(), 0);
}

// A name may stand for several addresses of either family: each is tried
// in turn until one answers.
TEST_F(RemoteClient, EveryAddressOfANameIsTriedInTurn) {
    FakeRemoteOptions options;
    options.ipv6 = true;
    FakeRemoteService six(options);
    SKIP_WITHOUT_IPV6_LOOPBACK(six);
    FakeRemoteService four;
    ASSERT_NE(six.Port(), four.Port());
    struct Case {
        const char* name;
        const FakeRemoteService* service;
        std::vector<std::string> addresses;
    } cases[] = {
        {"ipv6_first_refused", &four, {"::1", "127.0.0.1"}},
        {"ipv4_first_refused", &six, {"127.0.0.1", "::1"}},
        {"only_ipv6", &six, {"::1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteDisconnect();
        // The other family's loopback has no listener on this port (the
        // other fake service listens on another one).
        SetRemoteLookup([&c](const std::string& host) {
            return host == "service.test" ? c.addresses : std::vector<std::string>{};
        });
        Strings statuses;
        EXPECT_TRUE(ConnectTo(*c.service, &statuses, "service.test"));
        SetRemoteLookup({});
        const std::string at = "service.test:" + std::to_string(c.service->Port());
        EXPECT_EQ(statuses, (Strings{"Looking up service.test", "Connecting to " + at + "...",
                                     "Logging in to " + at + "...", "Connected to " + at}));
    }
    EXPECT_EQ(six.Connections() + four.Connections(), 3);
}

TEST_F(RemoteClient, EveryAddressRefusedGivesTheRefusal) {
    FakeRemoteService four;
    const uint16_t port = four.Port();
    RemoteSettings& r = CurrentRemoteSettings();
    r.host = "service.test";
    SetRemoteLookup([](const std::string&) { return std::vector<std::string>{"::1", "127.0.0.2"}; });
    r.port = port;  // 127.0.0.2 and ::1 have no listener on the port of 127.0.0.1's
    Strings statuses;
    EXPECT_FALSE(RemoteConnect([&](const std::string& t) { statuses.push_back(t); }));
    SetRemoteLookup({});
    EXPECT_EQ(statuses.back(), "Connection refused by service.test:" + std::to_string(port));
    EXPECT_EQ(four.Connections(), 0);
}

TEST_F(RemoteClient, WrongPasswordSendsQuitAndCloses) {
    // Scripted so that the connection stays open after the refusal; the service's own answer to a
    // bad password closes it, and the Q could then not be relied on to arrive.
    FakeRemoteService service(Answering('P', Minus("no")));
    Strings statuses;
    EXPECT_FALSE(ConnectTo(service, &statuses, "127.0.0.1", "wrong"));
    EXPECT_EQ(statuses.back(), "Password rejected by " + RemoteServiceName());
    EXPECT_EQ(service.Received(), "Pwrong\r\nQ\r\n");
    EXPECT_FALSE(RemoteConnected());
    EXPECT_TRUE(service.WaitIdle(5000));  // the client closed its socket
}

TEST_F(RemoteClient, WrongPasswordWithAServiceThatHangsUp) {
    FakeRemoteService service;  // answers "-" and closes at once
    Strings statuses;
    EXPECT_FALSE(ConnectTo(service, &statuses, "127.0.0.1", "wrong"));
    // Only the status is checked, not the bytes: the service has hung up after its reply, so
    // whether a Q still reaches it is a matter of timing. The refusal must win over the closed
    // connection.
    EXPECT_EQ(statuses.back(), "Password rejected by " + RemoteServiceName());
    EXPECT_FALSE(RemoteConnected());
}

TEST_F(RemoteClient, DirectoryRefused) {
    FakeRemoteService service;
    Strings statuses;
    // The service compares the directory exactly and keeps the connection open after refusing, so
    // the client's Q is recorded as well.
    EXPECT_FALSE(ConnectTo(service, &statuses, "127.0.0.1", "secret", "/elsewhere"));
    EXPECT_EQ(statuses.back(), "Invalid remote directory /elsewhere on " + RemoteServiceName());
    EXPECT_EQ(service.Received(), "Psecret\r\nC/elsewhere\r\nQ\r\n");
    EXPECT_FALSE(RemoteConnected());
}

TEST_F(RemoteClient, GreetingFailsAfter21EmptyReceives) {
    FakeRemoteOptions options;
    options.greeting = FakeReply{"", true};  // closes right after accepting
    FakeRemoteService service(options);
    // The receive counter is not reset for the test, so only the difference is compared. It pins
    // how many empty receives the client accepts before it reports a closed connection.
    uint64_t before = RemoteReceiveCount();
    Strings statuses;
    EXPECT_FALSE(ConnectTo(service, &statuses));
    EXPECT_EQ(statuses.back(), RemoteServiceName() + " closed the connection");
    EXPECT_EQ(RemoteReceiveCount() - before, 21u);
    EXPECT_EQ(service.Received(), "");
}

TEST_F(RemoteClient, RefusedConnection) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel pick a free port, and getsockname reads it back. Closing the socket
    // without ever listening leaves a number that loopback refuses at once.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);  // a port nobody listens on
    RemoteSettings& r = CurrentRemoteSettings();
    r.host = "127.0.0.1";
    r.port = ntohs(address.sin_port);
    Strings statuses;
    EXPECT_FALSE(RemoteConnect([&](const std::string& t) { statuses.push_back(t); }));
    EXPECT_EQ(statuses, (Strings{"Connecting to " + RemoteServiceName() + "...",
                                 "Connection refused by " + RemoteServiceName()}));
    // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464 and the client might reach some
    // other service. The error has to name the port as given.
    r.port = 70000;  // no such port: fails, never wraps to another
    statuses.clear();
    EXPECT_FALSE(RemoteConnect([&](const std::string& t) { statuses.push_back(t); }));
    EXPECT_EQ(statuses.back(), "Failed to connect to 127.0.0.1:70000 (no such port)");
}

// A listener whose queue is full never completes a connection.
TEST_F(RemoteClient, ConnectTimesOut) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because some of these connects may never complete and would otherwise hang
        // the test before the client gets its turn.
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, reinterpret_cast<sockaddr*>(&address), length);
        fillers.push_back(f);
    }
    RemoteSettings& r = CurrentRemoteSettings();
    r.host = "127.0.0.1";
    r.port = ntohs(address.sin_port);
    Strings statuses;
    auto start = Clock::now();
    EXPECT_FALSE(RemoteConnect([&](const std::string& t) { statuses.push_back(t); }));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Ten time-outs are 4000 ms: generous for a slow machine, yet far below the 15 s default, so a
    // client that ignored the short setting would fail here.
    EXPECT_LT(took, 10 * TestTimeoutMs);
    // Either the connect or the greeting times out, depending on the kernel's queue.
    EXPECT_EQ(statuses.back(), "No answer from " + RemoteServiceName() + " within 1 s");
    // The fillers stay open until the attempt is over; closing one earlier could make room in the
    // queue.
    for (int f : fillers) close(f);
    close(listener);
}

// One bad greeting and the status it must lead to. The '%' in the status is replaced by the
// service's name, and each entry needs one: without it, find returns npos and replace throws.
struct HostilePeer {
    const char* name;
    FakeReply greeting;
    // Set where nothing but the time-out can end the wait; such a case must also take at least
    // about that long.
    bool waitsForTimeOut;
    const char* status;  // after the service's name
};

TEST_F(RemoteClient, HostileGreetingsNeverHang) {
    // The first text begins with a zero byte, so its length of 10 is given explicitly; built from
    // the pointer alone, the string would be empty.
    const HostilePeer peers[] = {
        {"garbage", FakeReply{std::string("\0\xff\xfe junk\r\n", 10)}, false, "Server rejected us (%)"},
        {"minus", Minus("go away"), false, "Server rejected us (%)"},
        {"half a line then close", FakeReply{"+almost", true}, false, "% closed the connection"},
        {"silence", FakeReply{"", false, true}, true, "No answer from % within 1 s"},
        {"endless line", FakeReply{"+", false, false, true}, false, "Server rejected us (%)"},
        {"bytes without CR, then silence", FakeReply{"+partial", false, true}, true, "No answer from % within 1 s"},
    };
    for (const HostilePeer& peer : peers) {
        FakeRemoteOptions options;
        options.greeting = peer.greeting;
        // A new service for each peer, so a connection still stuck in one bad greeting cannot
        // affect the next case.
        FakeRemoteService service(options);
        Strings statuses;
        auto start = Clock::now();
        EXPECT_FALSE(ConnectTo(service, &statuses)) << peer.name;
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::string expected = peer.status;
        expected.replace(expected.find('%'), 1, RemoteServiceName());
        EXPECT_EQ(statuses.back(), expected) << peer.name;
        EXPECT_FALSE(RemoteConnected()) << peer.name;
        if (peer.waitsForTimeOut) {
            // Allows 50 ms for timer rounding, so at 400 ms a failure before 350 ms means the
            // client gave up without waiting.
            EXPECT_GE(took, TestTimeoutMs - 50) << peer.name;
        }
        EXPECT_LT(took, 10 * TestTimeoutMs) << peer.name;
    }
}

TEST_F(RemoteClient, WriteIsUpperCaseHex) {
    FakeRemoteService service;
    Login(service);
    ASSERT_TRUE(store->Open());
    // Each byte becomes two digits with leading zeros kept: 1, 2, 255 travel as 0102FF.
    const unsigned char bytes[] = {1, 2, 255};
    store->PutBinary("$SYS", "Key", bytes, sizeof bytes);
    // An empty key and an empty value still send their K and W lines, since the service would
    // otherwise keep using "Key". There is no second F, because the file stays selected.
    store->PutString("a b", "", "");
    EXPECT_EQ(service.Received(), "FBramblex.INI\r\nA$SYS\r\nKKey\r\nW0102FF\r\nAa b\r\nK\r\nW\r\n");
}

TEST_F(RemoteClient, FileNamesOnTheWire) {
    FakeRemoteService service;
    Login(service);
    EXPECT_TRUE(RemoteStore("Bramblex.tni").Open());
    EXPECT_TRUE(RemoteStore("Bramblex.ini").Open());
    // Only the extension changes case on the wire; the service matches names without regard to
    // case.
    EXPECT_EQ(service.Lines(), (Strings{"FBramblex.TNI", "FBramblex.INI"}));
}

TEST_F(RemoteClient, DeletesAndSizeRequests) {
    FakeRemoteService service;
    Login(service);
    store->DeleteKey("app", "key");
    store->DeleteApp("app");
    store->ItemSize("app", "key");
    // DeleteApp sends a bare "K" before its D. The service remembers the last key, so without that
    // line the second D would delete only "key" instead of the whole app.
    EXPECT_EQ(service.Lines(), (Strings{"Aapp", "Kkey", "D", "Aapp", "K", "D", "Aapp", "Kkey", "S"}));
}

TEST_F(RemoteClient, SizeRepliesAreHex) {
    // The number is read up to the first character that is not a hex digit, so "+1Az" is 1 * 16 +
    // 10 = 26 and "+" alone is 0. Twenty F digits do not fit in 64 bits and must count as absent,
    // not wrap to a small size. A minus or an empty line is absent too.
    const std::pair<const char*, std::optional<size_t>> replies[] = {
        {"+1A", 26u},       {"+1a", 26u},
        {"+1Az", 26u},      {"+", 0u},
        {"+0", 0u},         {"-1A", std::nullopt},
        {"", std::nullopt}, {"+FFFFFFFFFFFFFFFFFFFF", std::nullopt},  // past any sane size: absent
    };
    for (const auto& [reply, expected] : replies) {
        FakeRemoteService service(Answering('S', FakeReply{std::string(reply) + "\r\n"}));
        Login(service);
        EXPECT_EQ(store->ItemSize("a", "k"), expected) << reply;
        // Disconnects before the service of this round is destroyed, so the next Login starts from
        // a closed connection.
        RemoteDisconnect();
    }
}

TEST_F(RemoteClient, ValueRepliesInEitherCase) {
    // The last reply has line feeds before and inside the value. They must be skipped, with the CR
    // ending the line, so it reads as "+0102fF".
    for (const char* reply : {"+0102ff\r\n", "+0102FF\r\n", "\n+01\n02fF\r\n"}) {
        FakeRemoteOptions options;
        options.script = [reply](std::string_view line) -> std::optional<FakeReply> {
            if (line == "S") return Plus("3");
            if (line == "V") return FakeReply{reply};
            return std::nullopt;
        };
        FakeRemoteService service(options);
        Login(service);
        // Starts at 9, a value in none of the replies, so an element that was never written shows
        // up.
        unsigned char value[3] = {9, 9, 9};
        EXPECT_TRUE(store->Get("a", "k", value)) << reply;
        EXPECT_EQ(value[0], 1);
        EXPECT_EQ(value[1], 2);
        EXPECT_EQ(value[2], 255);
        RemoteDisconnect();
    }
}

TEST_F(RemoteClient, ShortValueReplyLeavesTheVariable) {
    FakeRemoteOptions options;
    options.script = [](std::string_view line) -> std::optional<FakeReply> {
        // The promised 4 matches sizeof(uint32_t), so the size check passes and the failure has to
        // come from the value, which holds just two bytes.
        if (line == "S") return Plus("4");
        if (line == "V") return Plus("0102");
        return std::nullopt;
    };
    FakeRemoteService service(options);
    Login(service);
    uint32_t value = 7;
    EXPECT_FALSE(store->Get("a", "k", value));
    // Had the two bytes been stored straight into the variable, half of it would have changed; the
    // old value must survive whole.
    EXPECT_EQ(value, 7u);
}

TEST(RemoteWire, ValueDecoding) {
    char buf[4] = {};
    EXPECT_EQ(DecodeValueReply("+0102FF", buf, 3), 3u);
    // The pair "ab" gives the first byte and the single "1" the second, so the result is 2 bytes
    // and not 1.
    EXPECT_EQ(DecodeValueReply("+ab1", buf, 4), 2u);  // a lone final digit is a byte of its value
    EXPECT_EQ(buf[1], 1);
    // Decoding ends at the first character that is not a hex digit; the "02" after it is not
    // picked up again.
    EXPECT_EQ(DecodeValueReply("+01zz02", buf, 4), 1u);
    EXPECT_EQ(DecodeValueReply("+0102030405", buf, 2), 2u);  // never past the buffer
    EXPECT_EQ(DecodeValueReply("-0102", buf, 4), std::nullopt);
    // Refused, not stripped: sent as it is, the argument would reach the service as "Ax" followed
    // by a separate D, which deletes.
    EXPECT_EQ(CommandLine('A', "x\r\nD"), std::nullopt);
    EXPECT_EQ(CommandLine('Q', ""), "Q\r\n");
}

TEST_F(RemoteClient, LineBreaksInNamesNeverReachTheWire) {
    FakeRemoteService service;
    Login(service);
    EXPECT_FALSE(RemoteCommand('A', "evil\r\nD"));
    store->DeleteKey("app\nD", "key");
    EXPECT_EQ(service.Received().find("evil"), std::string::npos);
    // Neither part of a bad name may arrive, not even the piece before the line break, so the
    // search is for the harmless-looking start.
    EXPECT_EQ(service.Received().find("app"), std::string::npos);
}

struct BrokenReply {
    const char* name;
    FakeReply reply;
};

// Once logged in, a reply that is garbage, endless, missing or cut off
// fails the read, and the connection is dropped so nothing later waits.
TEST_F(RemoteClient, BrokenRepliesDuringEditing) {
    const BrokenReply replies[] = {
        {"garbage", FakeReply{std::string("\x01\x02\xff\r\n", 5)}},
        {"endless", FakeReply{"+", false, false, true}},
        {"silence", FakeReply{"", false, true}},
        {"close mid-line", FakeReply{"+0102", true}},
    };
    for (const BrokenReply& broken : replies) {
        FakeRemoteOptions options;
        // Holding broken by reference works because the service, and with it the script, is
        // destroyed at the end of each round while the array lives on.
        options.script = [&broken](std::string_view line) -> std::optional<FakeReply> {
            // The size is answered properly and equals sizeof(uint16_t), so the client goes on to
            // ask for the value and meets the broken reply there.
            if (line == "S") return Plus("2");
            if (line == "V") return broken.reply;
            return std::nullopt;
        };
        FakeRemoteService service(options);
        Login(service);
        uint16_t value = 5;
        auto start = Clock::now();
        EXPECT_FALSE(store->Get("a", "k", value)) << broken.name;
        EXPECT_EQ(value, 5) << broken.name;
        std::string text;
        // The connection should be gone after the first failure, so this read and the write below
        // must return without another wait. The time limit covers all three calls together.
        EXPECT_FALSE(store->GetString("a", "k", text, 512)) << broken.name;
        store->PutString("a", "k", "v");  // silently nothing
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_LT(took, 10 * TestTimeoutMs) << broken.name;
        RemoteDisconnect();
    }
}

TEST_F(RemoteClient, EndOfEditingPostsUpdatedThenQuits) {
    FakeRemoteService service;
    Login(service);
    EXPECT_TRUE(RemoteCommand('E', UpdatedEventWireName));
    EXPECT_TRUE(RemoteCommand('Q', ""));
    // The doubled backslashes are C++ escapes; single ones are sent. E needs a login but no
    // selected file, so nothing else has to go first.
    EXPECT_EQ(service.Received(), "E\\SEM32\\BRAMBLEX\\UPDATED\r\nQ\r\n");
    EXPECT_EQ(service.Events(), (Strings{"\\SEM32\\BRAMBLEX\\UPDATED"}));
}

TEST_F(RemoteClient, NothingSentWithoutConnection) {
    RemoteDisconnect();
    EXPECT_FALSE(store->Open());
    EXPECT_EQ(store->ItemSize("a", "b"), std::nullopt);
    std::string line;
    EXPECT_FALSE(RemoteReadLine(line));
    // Both the stored-value calls and the plain line functions must fail by themselves, without
    // relying on a caller to check the connection.
    EXPECT_FALSE(RemoteSendLine('Q'));
}

// Cancelling from another thread ends a wait at once, however long the
// time-out, and the connection goes (a late reply must not answer a later
// command); nothing works until the cancel is cleared.
TEST_F(RemoteClient, CancelEndsAWaitAtOnce) {
    // With the default of 15 s and replies held back for 14 s, neither the time-out nor an answer
    // can explain a wait that ends within a second.
    SetRemoteTimeout(RemoteTimeoutMs);
    FakeRemoteOptions options;
    options.replyDelayMs = 14000;
    FakeRemoteService service(options);
    Strings statuses;
    bool connected = true;
    auto start = Clock::now();
    // The thread writes connected and statuses, which are read only after join, so they need no
    // lock.
    std::thread attempt([&] { connected = ConnectTo(service, &statuses); });
    // The greeting is not delayed, so 200 ms is meant to bring the client to its wait for the
    // password reply before it is cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto cancelled = Clock::now();
    RemoteCancel();
    attempt.join();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancelled).count();
    EXPECT_FALSE(connected);
    EXPECT_LT(took, 1000);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 5000);
    EXPECT_EQ(RemoteLastError().fault, RemoteFault::Cancelled);
    EXPECT_EQ(statuses.back(), "Cancelled: " + RemoteServiceName());
    EXPECT_FALSE(RemoteConnected());
    // A cancel is not used up by the attempt it ended: a new connect fails as well until it is
    // cleared.
    EXPECT_FALSE(ConnectTo(service));  // still cancelled
    // TearDown does not clear the cancel, so leaving this out would make the tests that follow
    // fail to connect.
    RemoteClearCancel();
    EXPECT_FALSE(RemoteCancelled());
}

// A deadline bounds a run of commands that each answer within the time-out.
TEST_F(RemoteClient, DeadlineBoundsTheWholeWork) {
    SetRemoteTimeout(RemoteTimeoutMs);
    FakeRemoteOptions options;
    options.replyDelayMs = 100;
    FakeRemoteService service(options);
    // Set before connecting, so the login counts against it. At 100 ms a reply, the two login
    // lines take about 200 ms and leave room for roughly eight commands within the 1000 ms.
    RemoteSetDeadline(1000);
    auto start = Clock::now();
    bool ok = ConnectTo(service);
    while (ok) ok = RemoteCommand('A', "$SYS");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Lifted before the checks so that a failure there leaves no deadline behind; the last error
    // has to survive this call.
    RemoteSetDeadline(0);
    EXPECT_EQ(RemoteLastError().fault, RemoteFault::Deadline);
    EXPECT_EQ(RemoteErrorText(RemoteLastError()), RemoteServiceName() + " did not finish within 1 s");
    // The lower bound shows that the commands really ran until the deadline and did not fail early
    // for another reason.
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 5000);
    EXPECT_FALSE(RemoteConnected());
}

// "X" asks for a file without selecting or creating it; the form follows
// the files the service has, not the local folder.
TEST_F(RemoteClient, FormChosenByTheServiceFiles) {
    FakeRemoteOptions options;
    // Serves the test's own empty folder, so which files exist is decided here alone.
    options.servedPath = dir.Path();
    FakeRemoteService service(options);
    ASSERT_TRUE(ConnectTo(service));
    RemoteFormChoice none = ChooseRemoteForm(std::nullopt);
    // With neither file present the TNI form is chosen, and the choice still counts as answered
    // and decided.
    EXPECT_TRUE(none.answered && none.decided && none.useTNI && !none.exists && !none.otherExists);
    // The question must leave no trace: had the client used F in place of X, the service would
    // have created a file.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/Bramblex.tni"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/Bramblex.ini"));
    {
        VellumHandle h = Vellum_CreateINIFile(dir.Path() + "/Bramblex.ini");
        ASSERT_TRUE(Vellum_CloseINIFile(h));
    }
    RemoteFormChoice ini = ChooseRemoteForm(std::nullopt);
    // With no form given, the only existing file decides, here the ini.
    EXPECT_TRUE(ini.answered && !ini.useTNI && ini.exists);
    RemoteFormChoice given = ChooseRemoteForm(true);
    // A form given by the caller wins even though its file is missing; otherExists is how the
    // caller learns that the ini is there.
    EXPECT_TRUE(given.useTNI && !given.exists && given.otherExists);
    service.ClearReceived();
    RemoteDisconnect();
    RemoteFormChoice lost = ChooseRemoteForm(std::nullopt);
    // Without a connection the result must say that nobody answered, which sets it apart from a
    // service that has neither file.
    EXPECT_FALSE(lost.answered);
}

}  // namespace
}  // namespace bx::setup::test
