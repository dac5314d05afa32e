#pragma once
// Certificates made at test time (no key is kept in the tree), loopback
// connections, and an OpenSSL client to talk to the server's stream.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace bx::test {

struct CertificateOrder {
    std::string commonName;
    std::vector<std::string> dnsNames;
    long notBeforeSeconds = -3600;  // from now
    long notAfterSeconds = 30L * 24 * 3600;
    std::string ocspURL;  // "" for no AIA extension
    long serial = 0;      // 0: one of its own
};

// A directory removed with everything in it at the end of the test.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A test CA that certifies leaf certificates.
class TestCA {
public:
    explicit TestCA(const TempDirectory& directory, const std::string& name = "Bramblex Test CA");
    ~TestCA();
    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;
    // Writes stem.crt (leaf, then the CA) and stem.key (mode 0600); returns
    // the certificate file's path.
    std::string Certify(const CertificateOrder& order, const std::string& stem) const;
    std::string CertificateFile() const { return certificateFile_; }
    std::string KeyFile() const { return keyFile_; }
    X509* Certificate() const { return certificate_; }

private:
    const TempDirectory& directory_;
    EVP_PKEY* key_;
    X509* certificate_;
    std::string certificateFile_;
    std::string keyFile_;
};

// The key file beside a certificate file made by Certify.
std::string KeyOf(const std::string& certificateFile);
// Writes text to a file whole (replacing it through a rename when atomic).
void WriteText(const std::string& file, const std::string& text, bool atomic = false);
std::string ReadText(const std::string& file);

// A connected loopback TCP pair: server end non-blocking, client end blocking.
struct SocketPair {
    int server = -1;
    int client = -1;
};
SocketPair ConnectLoopback();

struct ClientOptions {
    std::string serverName;  // SNI; "" sends none
    int minVersion = TLS1_2_VERSION;
    int maxVersion = TLS1_3_VERSION;
    std::vector<std::string> alpn;
    SSL_SESSION* session = nullptr;  // to resume
    bool askStatus = false;          // OCSP status request
};

// An OpenSSL client over a connected socket (which it owns).
class TestClient {
public:
    TestClient(int socket, const ClientOptions& options);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;
    bool Handshake();  // false: refused (Error() says why)
    bool Send(const std::string& bytes);
    // Reads until count bytes came or the end; "" on nothing.
    std::string Receive(size_t count);
    // Reads until the server's end; true when close_notify ended it.
    bool ReceiveToEnd(std::string& bytes);
    std::string PeerCommonName() const;
    std::string Protocol() const { return SSL_get_version(ssl_); }
    std::string ALPN() const;
    bool Resumed() const { return SSL_session_reused(ssl_) == 1; }
    SSL_SESSION* TakeSession() const { return SSL_get1_session(ssl_); }
    const std::string& Error() const { return error_; }
    const std::string& StapledResponse() const { return stapled_; }
    int Socket() const { return socket_; }
    SSL* Handle() const { return ssl_; }

private:
    static int StatusSeen(SSL* ssl, void* arg);
    int socket_;
    SSL_CTX* ctx_;
    SSL* ssl_;
    std::string error_;
    std::string stapled_;
};

}  // namespace bx::test
