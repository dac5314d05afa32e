// The SSL_CTX of one certificate pair: the protocol settings every context
// shares (TLS 1.2 and 1.3, forward-secret AEAD suites, the client's order of
// preference), the callbacks that choose the pair by the requested name, the
// application protocol and the stapled OCSP response.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "server/tls/tls_internal.h"

namespace bx {
namespace {

constexpr const char* TLS12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
constexpr const char* Groups = "X25519:prime256v1:secp384r1";
// Every context has the same one: a session resumes whichever pair the name chose.
constexpr unsigned char SessionContext[] = "bramblex";
// The protocols offered, in the wire form of ALPN (length, name).
constexpr unsigned char ServerProtocols[] = "\x08http/1.1";
// A session's lifetime: as long as a ticket key is current (ticket_keys.cpp).
constexpr long SessionSeconds = 12 * 60 * 60;

int ChooseByName(SSL* ssl, int*, void*) {
    auto* server = static_cast<const TLSServer*>(SSL_get_ex_data(ssl, ServerExDataIndex()));
    if (server == nullptr) return SSL_TLSEXT_ERR_OK;
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    SSL_CTX* chosen = server->ContextFor(name != nullptr ? name : "");
    if (chosen != SSL_get_SSL_CTX(ssl)) SSL_set_SSL_CTX(ssl, chosen);
    return SSL_TLSEXT_ERR_OK;
}

int ChooseProtocol(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* offered,
                   unsigned int offeredLength, void*) {
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, outLength, ServerProtocols, sizeof ServerProtocols - 1, offered,
                              offeredLength) == OPENSSL_NPN_NEGOTIATED) {
        *out = selected;
        return SSL_TLSEXT_ERR_OK;
    }
    // RFC 7301: a client that offers only protocols this server does not
    // speak gets the no_application_protocol alert.
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

int StatusRequested(SSL* ssl, void*) { return StapleOCSPResponse(ssl); }

}  // namespace

int ServerExDataIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

TLSContext::~TLSContext() { SSL_CTX_free(ctx); }

SSL_CTX* MakeServerContext(LoadedPair& pair, std::string& why) {
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        why = "cannot make a TLS context: " + TakeOpenSSLError();
        return nullptr;
    }
    bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
              SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
              SSL_CTX_set_cipher_list(ctx, TLS12Ciphers) == 1 && SSL_CTX_set1_groups_list(ctx, Groups) == 1 &&
              SSL_CTX_set_dh_auto(ctx, 1) == 1 &&
              SSL_CTX_set_session_id_context(ctx, SessionContext, sizeof SessionContext - 1) == 1;
    // A client ending without close_notify is an end like any other: HTTP
    // frames its own messages, so a cut-off one is seen there.
    // The server's order: every suite in the list is a strong one, and
    // auditing tools (testssl.sh) count a client's order as a finding.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF |
                                 SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
    // Idle keep-alive connections keep no record buffers; reads take what
    // the socket has at once rather than a record at a time.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_read_ahead(ctx, 1);
    // Resumption through tickets only: no server-side cache to lock or bound.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_timeout(ctx, SessionSeconds);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    if (ok) {
        ok = SSL_CTX_use_certificate(ctx, pair.certificate) == 1 && SSL_CTX_use_PrivateKey(ctx, pair.key) == 1;
        for (int i = 0; ok && i < sk_X509_num(pair.chain); ++i)
            ok = SSL_CTX_add1_chain_cert(ctx, sk_X509_value(pair.chain, i)) == 1;
        ok = ok && SSL_CTX_check_private_key(ctx) == 1;
    }
    if (!ok) {
        why = "cannot set up the TLS context: " + TakeOpenSSLError();
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_tlsext_servername_callback(ctx, ChooseByName);
    SSL_CTX_set_alpn_select_cb(ctx, ChooseProtocol, nullptr);
    SSL_CTX_set_tlsext_status_cb(ctx, StatusRequested);
    UseTicketKeys(ctx);
    return ctx;
}

}  // namespace bx
