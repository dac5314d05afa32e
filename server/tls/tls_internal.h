#pragma once
// What the files of the TLS module share: a context per certificate pair
// and the server that chooses among them.
#include <openssl/ssl.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/content/domains.h"
#include "server/tls/tls_server.h"

namespace bx {

// What tells a file apart from the one read before: a renewal writes a new
// file (new inode) or rewrites it (new size or time).
struct PemFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const PemFileIdentity&) const = default;
};

struct CertificateFiles {
    std::string certificate;
    std::string key;  // may name the certificate's file
    bool operator==(const CertificateFiles&) const = default;
};

class OCSPStaple;

// One SSL_CTX with its certificate chain and key; shared by every TLSServer
// that keeps it across reloads.
struct TLSContext {
    SSL_CTX* ctx = nullptr;
    CertificateFiles files;
    PemFileIdentity certificateIdentity;
    PemFileIdentity keyIdentity;
    std::shared_ptr<OCSPStaple> staple;  // null: the certificate names no responder
    TLSContext() = default;
    TLSContext(const TLSContext&) = delete;
    TLSContext& operator=(const TLSContext&) = delete;
    ~TLSContext();
};
using TLSContextPtr = std::shared_ptr<const TLSContext>;

class TLSServer {
public:
    TLSServer(std::vector<TLSContextPtr> contexts, size_t defaultIndex, DomainTablePtr domains,
              std::vector<size_t> domainContexts)
        : contexts_(std::move(contexts)),
          default_(defaultIndex),
          domains_(std::move(domains)),
          domainContexts_(std::move(domainContexts)) {}
    SSL_CTX* DefaultContext() const { return contexts_[default_]->ctx; }
    // The context for the name the client asked for ("" for none).
    SSL_CTX* ContextFor(std::string_view serverName) const;
    // The context kept for these files, or null.
    TLSContextPtr Find(const CertificateFiles& files) const;

private:
    std::vector<TLSContextPtr> contexts_;  // never empty
    size_t default_;
    DomainTablePtr domains_;
    std::vector<size_t> domainContexts_;  // per entry of *domains_: index into contexts_
};

// The TLSServer a connection's SSL belongs to (set by the stream).
int ServerExDataIndex();

// ---- pem_files.cpp: reading and checking a pair's files ----
struct LoadedPair {
    X509* certificate = nullptr;   // the leaf
    STACK_OF(X509)* chain = nullptr;
    EVP_PKEY* key = nullptr;
    PemFileIdentity certificateIdentity;
    PemFileIdentity keyIdentity;
    LoadedPair() = default;
    LoadedPair(const LoadedPair&) = delete;
    LoadedPair& operator=(const LoadedPair&) = delete;
    ~LoadedPair();
};
// The files' identities without reading them; false when one cannot be seen.
bool IdentifyFiles(const CertificateFiles& files, PemFileIdentity& certificate, PemFileIdentity& key);
// Reads and checks the pair. False with the problem in why when it cannot be
// used; notes (a key others may read, a certificate out of its validity)
// are added to lines either way.
bool LoadPair(const CertificateFiles& files, LoadedPair& out, std::string& why, std::vector<std::string>& lines);
// "/CN=example.org", for log lines.
std::string CertificateSubject(X509* certificate);

// ---- tls_context.cpp: the context made of a loaded pair ----
SSL_CTX* MakeServerContext(LoadedPair& pair, std::string& why);
// The last OpenSSL error queued on this thread, as text (the queue is emptied).
std::string TakeOpenSSLError();

// ---- ticket_keys.cpp ----
// Installs the process-wide ticket key ring's callback on a context.
void UseTicketKeys(SSL_CTX* ctx);

// ---- ocsp_staple.cpp ----
// The stapling state of a certificate naming an OCSP responder, fetched in
// the background; null when it names none (the reason, if any, in line).
std::shared_ptr<OCSPStaple> MakeOCSPStaple(SSL_CTX* ctx, const std::string& certificateFile, std::string& line);
// The status callback's part: hands the response to the connection when fresh.
int StapleOCSPResponse(SSL* ssl);
// Hands a line to the notice sink, if there is one.
void TLSNotice(const std::string& line);

}  // namespace bx
