// The keys that seal session tickets: one ring for the process, so that a
// ticket resumes whichever certificate's context the name chooses, and
// across reloads. Keys are random, never written anywhere, and change every
// period; a ticket sealed with the key before is still opened and renewed,
// so no ticket lives longer than two periods.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "server/tls/tls_internal.h"

namespace bx {
namespace {

constexpr std::chrono::hours TicketKeyPeriod{12};
constexpr size_t KeyNameLength = 16;  // fixed by the ticket format
constexpr size_t CipherKeyLength = 32;  // AES-256
constexpr size_t MacKeyLength = 32;     // HMAC-SHA256

struct TicketKey {
    unsigned char name[KeyNameLength];
    unsigned char cipher[CipherKeyLength];
    unsigned char mac[MacKeyLength];
};

// A copy on the stack, wiped when it goes.
struct KeyCopy {
    TicketKey key{};
    KeyCopy() = default;
    KeyCopy(const KeyCopy&) = delete;
    KeyCopy& operator=(const KeyCopy&) = delete;
    ~KeyCopy() { OPENSSL_cleanse(&key, sizeof key); }
};

class TicketKeyRing {
public:
    // The key to seal with now; false when no random key could be made.
    bool Current(TicketKey& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!TurnIfDue()) return false;
        out = current_;
        return true;
    }
    // The key of that name: 1 the current one, 2 the one before (renew the
    // ticket), 0 none.
    int Find(const unsigned char* name, TicketKey& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!TurnIfDue()) return 0;
        if (std::memcmp(name, current_.name, KeyNameLength) == 0) {
            out = current_;
            return 1;
        }
        if (havePrevious_ && std::memcmp(name, previous_.name, KeyNameLength) == 0) {
            out = previous_;
            return 2;
        }
        return 0;
    }
    void Turn() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (haveCurrent_) TurnNow();
    }

private:
    bool TurnIfDue() {
        if (haveCurrent_ && std::chrono::steady_clock::now() - since_ < TicketKeyPeriod) return true;
        return TurnNow();
    }
    bool TurnNow() {
        KeyCopy next;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&next.key), sizeof next.key) != 1) return false;
        if (haveCurrent_) {
            previous_ = current_;
            havePrevious_ = true;
        }
        current_ = next.key;
        haveCurrent_ = true;
        since_ = std::chrono::steady_clock::now();
        return true;
    }

    std::mutex mutex_;
    TicketKey current_{};
    TicketKey previous_{};
    bool haveCurrent_ = false;
    bool havePrevious_ = false;
    std::chrono::steady_clock::time_point since_;
};

TicketKeyRing& Ring() {
    static TicketKeyRing ring;
    return ring;
}

bool UseMacKey(EVP_MAC_CTX* mac, unsigned char* key) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, key, MacKeyLength),
                           OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    return EVP_MAC_CTX_set_params(mac, params) == 1;
}

int SealOrOpen(SSL*, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac, int seal) {
    KeyCopy copy;
    TicketKey& key = copy.key;
    if (seal != 0) {
        if (!Ring().Current(key)) return -1;
        const int ivLength = EVP_CIPHER_get_iv_length(EVP_aes_256_cbc());
        if (RAND_bytes(iv, ivLength) != 1) return -1;
        std::memcpy(name, key.name, KeyNameLength);
        if (EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.cipher, iv) != 1) return -1;
        return UseMacKey(mac, key.mac) ? 1 : -1;
    }
    const int found = Ring().Find(name, key);
    if (found == 0) return 0;  // unknown or retired key: a full handshake
    if (EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.cipher, iv) != 1) return -1;
    return UseMacKey(mac, key.mac) ? found : -1;
}

}  // namespace

void UseTicketKeys(SSL_CTX* ctx) { SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, SealOrOpen); }

void RotateTicketKeysForTesting() { Ring().Turn(); }

}  // namespace bx
