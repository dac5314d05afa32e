#pragma once
// A test CA and certificates in a temporary directory, settings that name
// them, and a server side that answers one request over the TLS stream on
// a thread of its own.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <string>
#include <thread>

#include "server/tls/tests/test_pki.h"
#include "server/tls/tls_server.h"

namespace bx::test {

// What the server side saw of one connection.
struct Served {
    std::string request;
    long lastRead = 1;  // the failing read's result, 1 when none failed
    std::string failure;
    TLSConnectionInfo info;
};

// Reads up to a LF, answers "reply:" and what it read, ends its output.
void AnswerOne(ByteStream& stream, Served& served);

// The server side on its own thread over the stream made for socket.
class ServerSide {
public:
    ServerSide(TLSServerPtr server, int socket,
               std::function<void(ByteStream&, Served&)> serve = AnswerOne);
    ~ServerSide() { Join(); }
    ServerSide(const ServerSide&) = delete;
    ServerSide& operator=(const ServerSide&) = delete;
    const Served& Join();

private:
    std::unique_ptr<ByteStream> stream_;
    Served served_;
    std::thread thread_;
};

class TLSTest : public ::testing::Test {
protected:
    // The test's client writes through plain sockets: a server gone is an error, not a signal.
    TLSTest() : ca_(dir_) { ::signal(SIGPIPE, SIG_IGN); }
    // A pair for names, certified as stem.crt / stem.key.
    std::string Certify(const std::string& stem, const std::string& commonName, CertificateOrder order = {}) {
        order.commonName = commonName;
        if (order.dnsNames.empty()) order.dnsNames = {commonName};
        return ca_.Certify(order, stem);
    }
    static ServerSettings SettingsFor(const std::string& certificate, const std::string& key,
                                      std::vector<Domain> domains = {}) {
        ServerSettings settings;
        settings.tls = {certificate, key};
        settings.domains = MakeDomainTable(std::move(domains));
        return settings;
    }
    static Domain DomainFor(const std::string& name, const std::string& certificate = "",
                            const std::string& key = "") {
        Domain domain;
        domain.name = name;
        domain.names = {name};
        domain.tlsCertificate = certificate;
        domain.tlsKey = key;
        return domain;
    }
    // One request and answer; the client's view in client, the server's returned.
    Served RoundTrip(const TLSServerPtr& server, const ClientOptions& options, std::string* commonName = nullptr,
                     SSL_SESSION** session = nullptr, bool* resumed = nullptr);

    TempDirectory dir_;
    TestCA ca_;
};

bool HasLine(const std::vector<std::string>& lines, const std::string& part);
std::string Joined(const std::vector<std::string>& lines);

}  // namespace bx::test
