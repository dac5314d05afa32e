// Loading certificate pairs: the checks and their lines, the choice by
// name, reloads that keep or replace contexts, and session resumption.
#include <sys/stat.h>

#include "server/tls/tests/tls_fixture.h"

namespace bx::test {
namespace {

using TLSLoading = TLSTest;

// The domain gamma.test has no pair of its own, so it is served the main certificate, as are
// unknown names and clients that send none.
TEST_F(TLSLoading, NameChoosesTheDomainsCertificate) {
    const std::string own = Certify("own", "own.test");
    const std::string alpha = Certify("alpha", "alpha.test");
    const std::string beta = Certify("beta", "beta.test");
    ServerSettings settings = SettingsFor(
        own, KeyOf(own),
        {DomainFor("alpha.test", alpha, KeyOf(alpha)), DomainFor("beta.test", beta, KeyOf(beta)),
         DomainFor("gamma.test")});
    TLSLoad load = LoadTLSServer(settings, nullptr);
    ASSERT_TRUE(load.server) << Joined(load.lines);
    EXPECT_TRUE(HasLine(load.lines, "loaded certificate " + alpha)) << Joined(load.lines);

    const struct {
        const char* sent;
        const char* served;
    } cases[] = {{"alpha.test", "alpha.test"}, {"BETA.test", "beta.test"}, {"alpha.test.", "alpha.test"},
                 {"gamma.test", "own.test"},   {"other.test", "own.test"}, {"", "own.test"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ClientOptions options;
        options.serverName = c.sent;
        std::string name;
        const Served served = RoundTrip(load.server, options, &name);
        EXPECT_EQ(name, c.served);
        EXPECT_EQ(served.info.serverName, c.sent);
    }
}

TEST_F(TLSLoading, WithoutItsOwnPairTheFirstDomainsServesTheRest) {
    const std::string alpha = Certify("alpha", "alpha.test");
    const std::string beta = Certify("beta", "beta.test");
    // The key is in the certificate's file when none is named.
    WriteText(alpha, ReadText(alpha) + ReadText(KeyOf(alpha)));
    ::chmod(alpha.c_str(), 0600);
    // The main pair is empty here, and alpha.test names a certificate but no key. Its key was
    // appended to the certificate file above, which is why that file also got mode 0600.
    ServerSettings settings =
        SettingsFor("", "", {DomainFor("alpha.test", alpha), DomainFor("beta.test", beta, KeyOf(beta))});
    TLSLoad load = LoadTLSServer(settings, nullptr);
    ASSERT_TRUE(load.server) << Joined(load.lines);
    EXPECT_TRUE(HasLine(load.lines, "get that of domain alpha.test")) << Joined(load.lines);
    std::string name;
    // The default options send no server name, so the answer shows which certificate is the
    // fallback.
    RoundTrip(load.server, {}, &name);
    EXPECT_EQ(name, "alpha.test");
}

TEST_F(TLSLoading, NoUsablePairGivesNoServer) {
    TLSLoad load = LoadTLSServer(SettingsFor(dir_ / "missing.crt", dir_ / "missing.key"), nullptr);
    EXPECT_FALSE(load.server);
    EXPECT_TRUE(HasLine(load.lines, "cannot open " + (dir_ / "missing.crt"))) << Joined(load.lines);
    EXPECT_TRUE(HasLine(load.lines, "no usable certificate")) << Joined(load.lines);
    // A stream without a server fails at once, with a reason.
    SocketPair pair = ConnectLoopback();
    {
        // With a null server the stream's first read fails, so AnswerOne ends and Join returns
        // although the client has sent nothing.
        ServerSide side(nullptr, pair.server);
        EXPECT_NE(side.Join().failure, "");
    }
    TestClient client(pair.client, {});
    EXPECT_FALSE(client.Handshake());
}

// One way to damage a fresh pair: spoil changes the files, usable says whether a server must still
// come out of the load, and line is a part of the message expected.
struct CheckCase {
    const char* name;
    std::function<void(const std::string& certificate)> spoil;
    bool usable;
    const char* line;
};

TEST_F(TLSLoading, ChecksNameTheFile) {
    // Valid from ten days ago until yesterday. The other order starts tomorrow and keeps the
    // default end, 30 days from now.
    CertificateOrder expired;
    expired.notBeforeSeconds = -10 * 24 * 3600;
    expired.notAfterSeconds = -24 * 3600;
    CertificateOrder early;
    early.notBeforeSeconds = 24 * 3600;
    const std::string other = Certify("other", "other.test");
    const CheckCase cases[] = {
        {"readable key", [](const std::string& c) { ::chmod(KeyOf(c).c_str(), 0644); }, true,
         "can be read by other users"},
        {"group-readable key", [](const std::string& c) { ::chmod(KeyOf(c).c_str(), 0640); }, true,
         "can be read by other users"},
        {"key of another certificate",
         [&](const std::string& c) { WriteText(KeyOf(c), ReadText(KeyOf(other))); }, false, "does not belong"},
        {"key missing", [](const std::string& c) { ::unlink(KeyOf(c).c_str()); }, false, "cannot open"},
        {"key not PEM", [](const std::string& c) { WriteText(KeyOf(c), "not a key\n"); }, false,
         "no usable private key"},
        {"certificate not PEM", [](const std::string& c) { WriteText(c, std::string(500, '\x01')); }, false,
         "no certificate in"},
        {"certificate cut short",
         [](const std::string& c) {
             // The file holds the leaf and then the CA, of similar size, so a third of it ends
             // inside the leaf.
             const std::string text = ReadText(c);
             WriteText(c, text.substr(0, text.size() / 3));
         },
         false, "certificate"},
        {"chain damaged",
         [](const std::string& c) {
             std::string text = ReadText(c);
             // Searching from offset 10 passes the BEGIN at the start of the file and finds the
             // CA's.
             const size_t second = text.find("-----BEGIN", 10);
             // The BEGIN line takes 28 characters with its line break, so offset 40 is 12
             // characters into the encoded data. '!' is not a base64 character, so the second
             // certificate cannot be decoded while the leaf before it stays whole.
             text.replace(second + 40, 10, "!!!!!!!!!!");
             WriteText(c, text);
         },
         false, "chain"},
        {"certificate is a directory",
         [](const std::string& c) {
             ::unlink(c.c_str());
             ::mkdir(c.c_str(), 0700);
         },
         false, "not a regular file"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Certifying under the same stem replaces what the case before has spoiled. The rmdir at
        // the end of the loop removes the directory that one case leaves, since a file cannot be
        // renamed over a directory; on a regular file it fails and changes nothing.
        const std::string certificate = Certify("checked", "checked.test");
        c.spoil(certificate);
        TLSLoad load = LoadTLSServer(SettingsFor(certificate, KeyOf(certificate)), nullptr);
        EXPECT_EQ(bool(load.server), c.usable) << Joined(load.lines);
        EXPECT_TRUE(HasLine(load.lines, c.line)) << Joined(load.lines);
        // Every line about the pair names one of its files.
        for (const std::string& line : load.lines)
            if (line.find("no usable certificate") == std::string::npos) {
                // The summary line about having no usable certificate is left out of this check,
                // as it concerns the whole load and not one pair.
                EXPECT_TRUE(line.find(certificate) != std::string::npos ||
                            line.find(KeyOf(certificate)) != std::string::npos)
                    << line;
            }
        ::rmdir(certificate.c_str());
    }
    // Dates outside the validity period only give warnings: the server must exist, and the lines
    // must say both what is wrong and that the certificate is still used.
    for (const auto& [order, line] : {std::pair{expired, "expired on"}, std::pair{early, "is not valid before"}}) {
        const std::string certificate = Certify("dated", "dated.test", order);
        TLSLoad load = LoadTLSServer(SettingsFor(certificate, KeyOf(certificate)), nullptr);
        EXPECT_TRUE(load.server);
        EXPECT_TRUE(HasLine(load.lines, line)) << Joined(load.lines);
        EXPECT_TRUE(HasLine(load.lines, "still used")) << Joined(load.lines);
    }
}

TEST_F(TLSLoading, ResumesOnASecondConnectionAndAcrossAReload) {
    const std::string own = Certify("own", "own.test");
    const ServerSettings settings = SettingsFor(own, KeyOf(own));
    TLSLoad first = LoadTLSServer(settings, nullptr);
    ASSERT_TRUE(first.server);
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        ClientOptions options;
        // Equal limits pin the version, since 1.2 and 1.3 resume by different means and each has
        // to be tried.
        options.minVersion = options.maxVersion = version;
        SSL_SESSION* session = nullptr;
        // Starts as the opposite of what is expected, so the check below also fails if RoundTrip
        // never sets it, as after a failed handshake.
        bool resumed = true;
        RoundTrip(first.server, options, nullptr, &session, &resumed);
        ASSERT_NE(session, nullptr);
        EXPECT_FALSE(resumed);

        options.session = session;
        // The client and the server each report resumption for themselves, and both must agree.
        const Served again = RoundTrip(first.server, options, nullptr, nullptr, &resumed);
        EXPECT_TRUE(resumed);
        EXPECT_TRUE(again.info.resumed);

        // A reload of the same files keeps the context: nothing is parsed again.
        TLSLoad reloaded = LoadTLSServer(settings, first.server.get());
        ASSERT_TRUE(reloaded.server);
        // A "loaded certificate" line would mean that the files had been parsed anew, so its
        // absence shows that the context was carried over.
        EXPECT_FALSE(HasLine(reloaded.lines, "loaded certificate")) << Joined(reloaded.lines);
        // The options still hold the session made with the first server, so this shows that its
        // ticket is accepted after the reload.
        RoundTrip(reloaded.server, options, nullptr, nullptr, &resumed);
        EXPECT_TRUE(resumed);
        SSL_SESSION_free(session);
    }
}

// The same session is offered after each key change. The first change leaves its ticket readable
// and the second does not.
TEST_F(TLSLoading, TicketsOutliveOneKeyChangeNotTwo) {
    const std::string own = Certify("own", "own.test");
    TLSLoad load = LoadTLSServer(SettingsFor(own, KeyOf(own)), nullptr);
    ASSERT_TRUE(load.server);
    ClientOptions options;
    SSL_SESSION* session = nullptr;
    RoundTrip(load.server, options, nullptr, &session);
    ASSERT_NE(session, nullptr);
    RotateTicketKeysForTesting();
    options.session = session;
    bool resumed = false;
    // No session is taken from this round, so the next one offers the original ticket again and
    // not one issued under the newer key.
    RoundTrip(load.server, options, nullptr, nullptr, &resumed);
    EXPECT_TRUE(resumed);
    RotateTicketKeysForTesting();
    RoundTrip(load.server, options, nullptr, nullptr, &resumed);
    // A ticket that is refused leads to a full handshake, not to an error.
    EXPECT_FALSE(resumed);
    SSL_SESSION_free(session);
}

TEST_F(TLSLoading, ChangedFilesServeTheNewCertificateWhileOldConnectionsGoOn) {
    const std::string own = Certify("own", "first.test");
    const ServerSettings settings = SettingsFor(own, KeyOf(own));
    TLSLoad first = LoadTLSServer(settings, nullptr);
    ASSERT_TRUE(first.server);

    // A connection made before the reload, still open across it.
    SocketPair pair = ConnectLoopback();
    // The side's thread waits in AnswerOne for a whole line, which keeps this connection open
    // until the test sends one.
    ServerSide side(first.server, pair.server);
    TestClient old(pair.client, {});
    ASSERT_TRUE(old.Handshake());
    EXPECT_EQ(old.PeerCommonName(), "first.test");

    // The same stem puts a new key and a certificate for another name at the same paths, so the
    // unchanged settings lead to new content.
    Certify("own", "second.test");  // renewed in place
    TLSLoad second = LoadTLSServer(settings, first.server.get());
    ASSERT_TRUE(second.server);
    EXPECT_TRUE(HasLine(second.lines, "loaded certificate " + own)) << Joined(second.lines);
    first.server.reset();  // only the old connection holds it now
    std::string name;
    // A new connection must get the renewed certificate while the old one is still open.
    RoundTrip(second.server, {}, &name);
    EXPECT_EQ(name, "second.test");

    // The first request on the old connection goes out only now, so reading, answering and closing
    // all happen after its server was replaced and released.
    ASSERT_TRUE(old.Send("still here\n"));
    std::string answer;
    EXPECT_TRUE(old.ReceiveToEnd(answer));
    EXPECT_EQ(answer, "reply:still here\n");
    EXPECT_EQ(side.Join().failure, "");
}

TEST_F(TLSLoading, DamagedNewFileKeepsTheContextLoadedBefore) {
    const std::string own = Certify("own", "first.test");
    const ServerSettings settings = SettingsFor(own, KeyOf(own));
    TLSLoad first = LoadTLSServer(settings, nullptr);
    ASSERT_TRUE(first.server);
    // A renewal caught half-way: the certificate written only in part.
    Certify("own", "second.test");
    const std::string text = ReadText(own);
    // Only the certificate is cut; the new key is already whole on disk. The first.test
    // certificate is thus in neither file any more and can come only from the context loaded
    // before.
    WriteText(own, text.substr(0, text.size() / 2));
    TLSLoad second = LoadTLSServer(settings, first.server.get());
    ASSERT_TRUE(second.server);
    EXPECT_TRUE(HasLine(second.lines, "loaded before from " + own + " stays in use")) << Joined(second.lines);
    std::string name;
    // New connections go on with the old certificate, so a damaged renewal does not stop the
    // service.
    RoundTrip(second.server, {}, &name);
    EXPECT_EQ(name, "first.test");

    // Once whole again it is loaded.
    WriteText(own, text);
    // The server given as the previous one still runs on the first context, so this also shows
    // that keeping it does not block a later load. The key file was not touched, so it matches the
    // restored certificate.
    TLSLoad third = LoadTLSServer(settings, second.server.get());
    RoundTrip(third.server, {}, &name);
    EXPECT_EQ(name, "second.test");
}

}  // namespace
}  // namespace bx::test
