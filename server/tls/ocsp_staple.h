#pragma once
// OCSP stapling: each certificate that names a responder gets a response
// fetched, verified against its issuer and renewed by the module's own
// thread; handshakes only copy the response kept.
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace bx {

struct OCSPAddress {
    std::string host;
    std::string port;
    std::string path;
};

// POSTs the DER request; the response's body, or false with why.
bool PostOCSPRequest(const OCSPAddress& address, const std::string& request, int64_t deadline,
                     const std::atomic<bool>& stop, std::string& response, std::string& why);

class OCSPStaple {
public:
    OCSPStaple(std::string file, std::string url, OCSPAddress address, X509* leaf, X509* issuer,
               STACK_OF(X509)* chain);
    ~OCSPStaple();
    OCSPStaple(const OCSPStaple&) = delete;
    OCSPStaple& operator=(const OCSPStaple&) = delete;

    // The response to staple now: null when none is fresh.
    std::shared_ptr<const std::string> Fresh() const;
    // Fetches and checks a response (the module's thread only); when the
    // next try is due.
    std::chrono::steady_clock::time_point Renew(const std::atomic<bool>& stop);
    std::chrono::steady_clock::time_point Due() const;

private:
    bool Fetch(const std::atomic<bool>& stop, std::string& der, time_t& thisUpdate, time_t& nextUpdate,
               std::string& why);

    // Set when made, then only read.
    const std::string file_;
    const std::string url_;
    const OCSPAddress address_;
    X509* leaf_;
    X509* issuer_;
    STACK_OF(X509)* chain_;
    OCSP_CERTID* id_;

    mutable std::mutex mutex_;
    std::shared_ptr<const std::string> response_;
    time_t freshUntil_ = 0;  // wall clock
    std::chrono::steady_clock::time_point due_;
    bool failing_ = false;  // the line about it was given
};

}  // namespace bx
