/*
 * Makes certificates and keys in memory, writes them as PEM files for the server to load, and
 * plays the client that connects to it. MakeCertificate builds both kinds: TestCA calls it without
 * an issuer for its own root, and Certify calls it with that root to sign a leaf. ConnectLoopback
 * supplies both ends of a connection, and TestClient takes over the client end. Its constructor
 * sets every TLS option, so Handshake comes next and the reads and writes after it; a stapled
 * response is stored by the status callback while Handshake runs.
 */
#include "server/tls/tests/test_pki.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bx::test {
namespace {

// Shared by all the CAs in the process: the first certificate without a serial of its own gets
// 1000, the next 1001.
std::atomic<long> nextSerial{1000};

EVP_PKEY* NewKey() { return EVP_EC_gen("P-256"); }

// The value is written in the syntax of OpenSSL's configuration files, where a leading "critical,"
// marks the extension critical. The context lets values such as "hash" be worked out from the
// certificate itself.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) return;  // the checks on the certificate fail then
    // The certificate gets a copy, so the extension is still freed here; -1 appends it after those
    // already there.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A null issuer and issuerKey give a self-signed CA; otherwise the result is a server leaf. The
// caller frees the certificate.
X509* MakeCertificate(const CertificateOrder& order, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    X509* certificate = X509_new();
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), order.serial != 0 ? order.serial : nextSerial++);
    // Both times are offsets in seconds from now: the default -3600 starts validity an hour ago,
    // which leaves room for small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(certificate), order.notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate), order.notAfterSeconds);
    X509_set_pubkey(certificate, key);
    // This pointer goes into the certificate, so adding the entry changes the subject in place. It
    // must be complete before the next step copies it as a self-signed certificate's issuer.
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(order.commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer != nullptr ? issuer : certificate;
    if (issuer == nullptr) {
        AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
        std::string names;
        // Two names a.test and b.test give "DNS:a.test,DNS:b.test". An empty list adds no
        // extension at all.
        for (const std::string& dns : order.dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
        if (!names.empty()) AddExtension(certificate, signer, NID_subject_alt_name, names);
        AddExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
    }
    // The identifier is a hash of the public key, so the key must have been set by now.
    AddExtension(certificate, signer, NID_subject_key_identifier, "hash");
    if (!order.ocspURL.empty()) AddExtension(certificate, signer, NID_info_access, "OCSP;URI:" + order.ocspURL);
    // Signing comes last because the signature covers everything set above; a later change would
    // make it invalid.
    X509_sign(certificate, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return certificate;
}

std::string PEMOf(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO and go with it, so they are copied before it is freed.
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

std::string PEMOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // Without a cipher the key is written unencrypted, so loading it needs no password.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

void WriteKey(const std::string& file, EVP_PKEY* key) {
    WriteText(file, PEMOf(key));
    ::chmod(file.c_str(), 0600);
}

}  // namespace

TempDirectory::TempDirectory() {
    // A writable array, not a pointer to a literal, because mkdtemp puts the chosen name over the
    // X's.
    char pattern[] = "/tmp/bx-tls-XXXXXX";
    path_ = ::mkdtemp(pattern);
}

TempDirectory::~TempDirectory() { std::filesystem::remove_all(path_); }

// Only a reference to the directory is kept, for Certify to use later, so the directory must
// outlive the CA.
TestCA::TestCA(const TempDirectory& directory, const std::string& name) : directory_(directory), key_(NewKey()) {
    CertificateOrder order;
    order.commonName = name;
    // A year, well past the 30 days a leaf gets by default, so the issuer does not expire before
    // it.
    order.notAfterSeconds = 365L * 24 * 3600;
    certificate_ = MakeCertificate(order, key_, nullptr, nullptr);
    certificateFile_ = directory / "ca.crt";
    keyFile_ = directory / "ca.key";
    WriteText(certificateFile_, PEMOf(certificate_));
    WriteKey(keyFile_, key_);
}

TestCA::~TestCA() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
}

// Each call makes a new key, and using a stem again replaces the earlier pair. Both files are
// complete under their ".new" names before either is moved.
std::string TestCA::Certify(const CertificateOrder& order, const std::string& stem) const {
    EVP_PKEY* key = NewKey();
    X509* certificate = MakeCertificate(order, key, certificate_, key_);
    const std::string file = directory_ / (stem + ".crt");
    // The leaf comes first and its issuer after it, the order in which TLS servers read a chain
    // file.
    WriteText(file + ".new", PEMOf(certificate) + PEMOf(certificate_));
    WriteKey(KeyOf(file) + ".new", key);
    // In place at once, as a renewal tool does it.
    std::rename((KeyOf(file) + ".new").c_str(), KeyOf(file).c_str());
    // The key was moved first, so when the new certificate appears its key is already beside it.
    std::rename((file + ".new").c_str(), file.c_str());
    X509_free(certificate);
    EVP_PKEY_free(key);
    return file;
}

std::string KeyOf(const std::string& certificateFile) {
    // Cuts the last four characters whatever they are: "/x/own.crt" becomes "/x/own.key". The name
    // must therefore end in a four-character suffix.
    return certificateFile.substr(0, certificateFile.size() - 4) + ".key";
}

void WriteText(const std::string& file, const std::string& text, bool atomic) {
    const std::string target = atomic ? file + ".tmp" : file;
    // The stream is a temporary, closed at the end of this statement, so the bytes have left its
    // buffer before the rename.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
    if (atomic) std::rename(target.c_str(), file.c_str());
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string ReadText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

SocketPair ConnectLoopback() {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    SocketPair pair;
    pair.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(pair.client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The backlog lets connect complete before anyone accepts, so one thread can do both in turn.
    // The flags apply to the accepted socket only; the client's stays blocking.
    pair.server = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ::close(listener);
    return pair;
}

TestClient::TestClient(int socket, const ClientOptions& options) : socket_(socket) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    // Old protocols are offered when asked for, whatever the system's policy.
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_cipher_list(ctx_, "ALL:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx_, options.minVersion);
    SSL_CTX_set_max_proto_version(ctx_, options.maxVersion);
    // The CA is not installed in the client, and tests connect to expired certificates too, so the
    // handshake must not depend on verification.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    if (options.askStatus) {
        SSL_CTX_set_tlsext_status_cb(ctx_, StatusSeen);
        SSL_CTX_set_tlsext_status_arg(ctx_, this);
    }
    ssl_ = SSL_new(ctx_);
    // The SSL object does not take the descriptor over, which is why the destructor closes it
    // separately.
    SSL_set_fd(ssl_, socket_);
    if (!options.serverName.empty()) SSL_set_tlsext_host_name(ssl_, options.serverName.c_str());
    if (!options.alpn.empty()) {
        std::string wire;
        // ALPN's wire format puts a length byte before each name: "h2" becomes the bytes 2, 'h',
        // '2'. A name must have 1 to 255 characters.
        for (const std::string& protocol : options.alpn) wire += char(protocol.size()) + protocol;
        SSL_set_alpn_protos(ssl_, reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size()));
    }
    // The SSL takes its own reference, so the caller still has to free the session.
    if (options.session != nullptr) SSL_set_session(ssl_, options.session);
    if (options.askStatus) SSL_set_tlsext_status_type(ssl_, TLSEXT_STATUSTYPE_ocsp);
}

TestClient::~TestClient() {
    // Ended as a client that closes properly would: the session stays resumable.
    SSL_set_quiet_shutdown(ssl_, 1);
    // In quiet mode this sends no close_notify; it only marks the connection as shut down.
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(socket_);
}

int TestClient::StatusSeen(SSL* ssl, void* arg) {
    const unsigned char* response = nullptr;
    const long length = SSL_get_tlsext_status_ocsp_resp(ssl, &response);
    if (response != nullptr && length > 0)
        static_cast<TestClient*>(arg)->stapled_.assign(reinterpret_cast<const char*>(response),
                                                       static_cast<size_t>(length));
    // Accepts the handshake with or without a staple, so that a missing one shows as an empty
    // stapled_ and not as a failed connection.
    return 1;
}

bool TestClient::Handshake() {
    // OpenSSL's error queue belongs to the thread, so leftovers of earlier calls are cleared
    // before they can be taken for this handshake's reason.
    ERR_clear_error();
    if (SSL_connect(ssl_) == 1) return true;
    char text[256];
    ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
    error_ = text;
    ERR_clear_error();
    return false;
}

bool TestClient::Send(const std::string& bytes) {
    size_t written = 0;
    // Nothing to send counts as success without a call, as OpenSSL leaves writes of zero bytes
    // undefined.
    return bytes.empty() || (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1 && written == bytes.size());
}

std::string TestClient::Receive(size_t count) {
    std::string bytes;
    char block[16384];
    while (bytes.size() < count) {
        size_t n = 0;
        // Asks for no more than is still missing, so later bytes stay for the next read. An end or
        // an error returns what came so far.
        if (SSL_read_ex(ssl_, block, std::min(sizeof block, count - bytes.size()), &n) != 1) break;
        bytes.append(block, n);
    }
    ERR_clear_error();
    return bytes;
}

bool TestClient::ReceiveToEnd(std::string& bytes) {
    char block[16384];
    for (;;) {
        size_t n = 0;
        const int r = SSL_read_ex(ssl_, block, sizeof block, &n);
        if (r == 1) {
            bytes.append(block, n);
            continue;
        }
        // SSL_get_error also looks at the error queue, so it must run before the queue is cleared.
        // It gives ZERO_RETURN only after a close_notify; a bare end of the TCP connection yields
        // false.
        const bool clean = SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN;
        ERR_clear_error();
        return clean;
    }
}

std::string TestClient::PeerCommonName() const {
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (peer == nullptr) return "";
    char name[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
    X509_free(peer);
    return name;
}

std::string TestClient::ALPN() const {
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl_, &data, &length);
    // The name is not NUL-terminated and belongs to the SSL, so it is copied by length; "" means
    // that no protocol was agreed.
    return data != nullptr ? std::string(reinterpret_cast<const char*>(data), length) : "";
}

}  // namespace bx::test
