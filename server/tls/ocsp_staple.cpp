// The OCSP responses of the certificates that name a responder, fetched by
// one thread of the module and never on a connection's path: a handshake
// copies the response kept while it is fresh, and staples nothing
// otherwise. A failure gives one line until a fetch succeeds again.
#include "server/tls/ocsp_staple.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "common/net/wait_ready.h"
#include "server/tls/tls_internal.h"

namespace bx {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// One fetch, connection and answer together, takes at most this.
constexpr int64_t FetchLimitMs = 10000;
// After a failure, and at most between two fetches of a good response.
constexpr seconds RetryAfter{5 * 60};
constexpr seconds RenewAtMost{12 * 60 * 60};
// A response without a next update is stapled for this long after it was made.
constexpr seconds FreshWithoutNextUpdate{60 * 60};
// Clocks of responder and server may differ by this much.
constexpr long ClockSkewSeconds = 5 * 60;

// MakeOCSPStaple stores under this index and StapleOCSPResponse reads under it, so both must get
// the same one: it is asked for once in the process.
int StapleExDataIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Gives 0 for a missing or unreadable time, which Renew takes as "no next update". The parts are
// in GMT, so timegm and not mktime turns them into seconds.
time_t WallTime(const ASN1_GENERALIZEDTIME* time) {
    struct tm parts {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return 0;
    return timegm(&parts);
}

// The module's thread: renews every staple when it is due, sleeps between.
class Fetcher {
public:
    Fetcher() : thread_([this] { Run(); }) {}
    // Two flags, for two places the thread can be in. stop_ changes under the mutex, so Run cannot
    // miss it between its check and its sleep; stopping_ is read without the lock by the waits of
    // a fetch, which see it within one slice.
    ~Fetcher() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        stopping_ = true;  // seen by a fetch in progress
        wake_.notify_all();
        thread_.join();
    }
    // A new staple is due from the start, so the wake-up gets it fetched now. If the thread is
    // busy fetching, it finds the staple when it scans the list again.
    void Add(const std::shared_ptr<OCSPStaple>& staple) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            staples_.push_back(staple);
        }
        wake_.notify_all();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            // Staples whose certificates are gone are dropped.
            staples_.erase(std::remove_if(staples_.begin(), staples_.end(),
                                          [](const std::weak_ptr<OCSPStaple>& s) { return s.expired(); }),
                           staples_.end());
            // The sleep ends at the earliest time a staple is due, or after this long when there
            // is none.
            Clock::time_point next = Clock::now() + RenewAtMost;
            std::vector<std::shared_ptr<OCSPStaple>> due;
            for (const std::weak_ptr<OCSPStaple>& weak : staples_) {
                std::shared_ptr<OCSPStaple> staple = weak.lock();
                if (!staple) continue;
                // Due takes the staple's mutex while this one is held. The order is always fetcher
                // first, then staple; Renew runs with the fetcher's mutex released.
                if (staple->Due() <= Clock::now())
                    due.push_back(std::move(staple));
                else
                    next = std::min(next, staple->Due());
            }
            if (!due.empty()) {
                // A fetch can take seconds, and Add would wait for all of them if the lock were
                // kept. The shared pointers in due keep the staples alive meanwhile.
                lock.unlock();
                for (const std::shared_ptr<OCSPStaple>& staple : due)
                    if (!stopping_.load()) staple->Renew(stopping_);
                due.clear();  // the last owner may be here: let it go unlocked
                lock.lock();
                // The list, the due times and stop_ may have changed while unlocked, so everything
                // is looked at again before sleeping.
                continue;
            }
            wake_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    // Weak, so that a staple lives only as long as its owners outside want it; Run drops the entry
    // afterwards.
    std::vector<std::weak_ptr<OCSPStaple>> staples_;
    bool stop_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;  // last: starts once the rest is made
};

// Made on first use, so the thread does not exist until a certificate needs a staple.
Fetcher& TheFetcher() {
    static Fetcher fetcher;
    return fetcher;
}

}  // namespace

// Takes over one reference to leaf and issuer, and the chain with its references; the destructor
// gives them back. id_ may come out null, which Fetch reports on each try.
OCSPStaple::OCSPStaple(std::string file, std::string url, OCSPAddress address, X509* leaf, X509* issuer,
                       STACK_OF(X509)* chain)
    : file_(std::move(file)),
      url_(std::move(url)),
      address_(std::move(address)),
      leaf_(leaf),
      issuer_(issuer),
      chain_(chain),
      id_(OCSP_cert_to_id(nullptr, leaf, issuer)),
      due_(Clock::now()) {}

OCSPStaple::~OCSPStaple() {
    OCSP_CERTID_free(id_);
    sk_X509_pop_free(chain_, X509_free);
    X509_free(issuer_);
    X509_free(leaf_);
}

// The caller shares the string, so Renew can put a new one in place while a handshake still copies
// the old. A failed renewal leaves the kept response usable until freshUntil_.
std::shared_ptr<const std::string> OCSPStaple::Fresh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!response_ || std::time(nullptr) > freshUntil_) return nullptr;
    return response_;
}

Clock::time_point OCSPStaple::Due() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return due_;
}

// Runs without mutex_ and reads only members that never change, so handshakes do not wait for the
// network. der may hold a rejected answer when the result is false; Renew keeps it only on true.
bool OCSPStaple::Fetch(const std::atomic<bool>& stop, std::string& der, time_t& thisUpdate, time_t& nextUpdate,
                       std::string& why) {
    if (id_ == nullptr) {
        why = "cannot name the certificate to the responder";
        return false;
    }
    OCSP_REQUEST* request = OCSP_REQUEST_new();
    // A copy, because the request owns the id once it is added. Until then it is still ours, so
    // the failure branch frees both.
    OCSP_CERTID* id = OCSP_CERTID_dup(id_);
    if (request == nullptr || id == nullptr || OCSP_request_add0_id(request, id) == nullptr) {
        OCSP_CERTID_free(id);
        OCSP_REQUEST_free(request);
        why = "cannot make the request";
        return false;
    }
    // Null makes OpenSSL allocate the buffer, which is why it is freed with OPENSSL_free.
    unsigned char* bytes = nullptr;
    const int length = i2d_OCSP_REQUEST(request, &bytes);
    OCSP_REQUEST_free(request);
    if (length <= 0) {
        why = "cannot make the request";
        return false;
    }
    const std::string body(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    OPENSSL_free(bytes);
    if (!PostOCSPRequest(address_, body, MonotonicMs() + FetchLimitMs, stop, der, why)) return false;

    // The parser moves this pointer forward.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(der.size()));
    if (response == nullptr) {
        why = "the answer is not an OCSP response";
        return false;
    }
    // From here on there is one way out: the pointers start null and their free functions accept
    // null, so each branch can stop where it likes.
    bool ok = false;
    OCSP_BASICRESP* basic = nullptr;
    X509_STORE* store = nullptr;
    const int status = OCSP_response_status(response);
    if (status != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        why = std::string("the responder said \"") + OCSP_response_status_str(status) + "\"";
    } else if ((basic = OCSP_response_get1_basic(response)) == nullptr) {
        why = "the response has no body";
    } else {
        // Signed by the issuer, or by a responder the issuer certified:
        // the issuer is the trust anchor, whatever is above it.
        store = X509_STORE_new();
        X509_STORE_add_cert(store, issuer_);
        // Lets an intermediate issuer end the chain; without the flag OpenSSL would look further
        // for a self-signed root.
        X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
        int certStatus = -1, reason = -1;
        ASN1_GENERALIZEDTIME *revoked = nullptr, *produced = nullptr, *next = nullptr;
        // The signature comes first, since the checks after it rely on what the response says.
        // chain_ offers certificates among which the signer may be found.
        if (OCSP_basic_verify(basic, chain_, store, 0) <= 0) {
            why = "the response's signature does not verify: " + TakeOpenSSLError();
        } else if (OCSP_resp_find_status(basic, id_, &certStatus, &reason, &revoked, &produced, &next) != 1) {
            why = "the response does not speak of this certificate";
        } else if (OCSP_check_validity(produced, next, ClockSkewSeconds, -1) != 1) {
            why = "the response is out of date: " + TakeOpenSSLError();
        } else if (certStatus != V_OCSP_CERTSTATUS_GOOD) {
            why = std::string("the responder says the certificate is ") + OCSP_cert_status_str(certStatus);
        } else {
            // produced holds the entry's thisUpdate here, not the time the response was signed.
            // Both pointers reach into basic, so they are converted before it is freed.
            thisUpdate = WallTime(produced);
            nextUpdate = WallTime(next);
            ok = true;
        }
    }
    // Errors left in this thread's queue would turn up in the text of a later failure.
    ERR_clear_error();
    X509_STORE_free(store);
    OCSP_BASICRESP_free(basic);
    OCSP_RESPONSE_free(response);
    return ok;
}

// Fetches unlocked, then stores the outcome under the mutex in one go, so Fresh never sees a new
// response with an old end.
Clock::time_point OCSPStaple::Renew(const std::atomic<bool>& stop) {
    std::string der, why;
    time_t thisUpdate = 0, nextUpdate = 0;
    const bool ok = Fetch(stop, der, thisUpdate, nextUpdate, why);
    const time_t now = std::time(nullptr);
    std::string line;
    std::lock_guard<std::mutex> lock(mutex_);
    if (ok) {
        const time_t until = nextUpdate != 0 ? nextUpdate : thisUpdate + FreshWithoutNextUpdate.count();
        // Renewed halfway to the next update, within bounds.
        const long half = std::max<long>((until - now) / 2, RetryAfter.count());
        // With 4 hours left the next fetch is in 2; with 7 days left, half is cut to 12 hours;
        // with 6 minutes left, or none, it is raised to 5 minutes. The steady clock keeps this
        // interval when the wall clock is set.
        due_ = Clock::now() + std::min(seconds(half), RenewAtMost);
        if (!response_ || failing_)
            line = "TLS: OCSP response for " + file_ + " from " + url_ + " is stapled";
        response_ = std::make_shared<const std::string>(std::move(der));
        freshUntil_ = until;
        failing_ = false;
    } else {
        due_ = Clock::now() + RetryAfter;
        // A fetch cut short by the shutdown is no fault of the responder and gives no line.
        if (!failing_ && why != "stopped")
            line = "TLS: cannot get an OCSP response for " + file_ + " from " + url_ + ": " + why +
                   (response_ ? " (the one kept is stapled while fresh)" : "") + "; trying again every " +
                   std::to_string(RetryAfter.count() / 60) + " minutes";
        failing_ = true;
    }
    // Called with mutex_ held, so TLSNotice must not come back to this staple.
    if (!line.empty()) TLSNotice(line);
    return due_;
}

// Call it once the certificate and its chain are in the context. Null with line untouched means
// that no responder is named; null with a line says why a named one is not used.
std::shared_ptr<OCSPStaple> MakeOCSPStaple(SSL_CTX* ctx, const std::string& certificateFile, std::string& line) {
    X509* leaf = SSL_CTX_get0_certificate(ctx);
    STACK_OF(OPENSSL_STRING)* urls = leaf != nullptr ? X509_get1_ocsp(leaf) : nullptr;
    if (urls == nullptr || sk_OPENSSL_STRING_num(urls) == 0) {
        X509_email_free(urls);
        return nullptr;
    }
    // Only the first responder is used. The text is copied before the list that holds it is freed.
    const std::string url = sk_OPENSSL_STRING_value(urls, 0);
    X509_email_free(urls);

    char *host = nullptr, *port = nullptr, *path = nullptr, *query = nullptr;
    int secure = 0;
    const bool parsed =
        OSSL_HTTP_parse_url(url.c_str(), &secure, nullptr, &host, &port, nullptr, &path, &query, nullptr) == 1;
    OCSPAddress address;
    // Path "/a" and query "b=1" are joined again as "/a?b=1", since the request line needs both.
    if (parsed) address = {host, port, std::string(path) + (query != nullptr ? std::string("?") + query : "")};
    OPENSSL_free(host);
    OPENSSL_free(port);
    OPENSSL_free(path);
    OPENSSL_free(query);
    ERR_clear_error();
    if (!parsed || secure != 0) {
        line = "TLS: certificate " + certificateFile + " names OCSP responder " + url +
               (parsed ? ", which is not plain HTTP" : ", which cannot be read") + "; no OCSP stapling";
        return nullptr;
    }

    STACK_OF(X509)* chain = nullptr;
    // Borrowed from the context, and null without a chain: sk_X509_num then gives -1 and the loop
    // below does not run.
    SSL_CTX_get0_chain_certs(ctx, &chain);
    X509* issuer = nullptr;
    for (int i = 0; i < sk_X509_num(chain) && issuer == nullptr; ++i)
        if (X509_check_issued(sk_X509_value(chain, i), leaf) == X509_V_OK) issuer = sk_X509_value(chain, i);
    // The issuer is needed twice: to name the certificate in the request and to verify the answer.
    if (issuer == nullptr) {
        line = "TLS: certificate " + certificateFile +
               " names an OCSP responder but its file holds no issuer certificate; no OCSP stapling";
        return nullptr;
    }
    // The context keeps its own references, so the staple takes others and does not depend on how
    // long the context lives.
    X509_up_ref(leaf);
    X509_up_ref(issuer);
    auto staple = std::make_shared<OCSPStaple>(certificateFile, url, std::move(address), leaf, issuer,
                                               X509_chain_up_ref(chain));
    // The context gets a bare pointer and owns nothing: whoever holds the returned pointer must
    // keep it while handshakes use this context.
    SSL_CTX_set_ex_data(ctx, StapleExDataIndex(), staple.get());
    TheFetcher().Add(staple);
    line = "TLS: certificate " + certificateFile + ": OCSP responses from " + url + " are stapled once fetched";
    return staple;
}

// Without a fresh response the handshake goes on unstapled: NOACK is not an error.
int StapleOCSPResponse(SSL* ssl) {
    auto* staple = static_cast<OCSPStaple*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), StapleExDataIndex()));
    if (staple == nullptr) return SSL_TLSEXT_ERR_NOACK;
    std::shared_ptr<const std::string> response = staple->Fresh();
    if (!response) return SSL_TLSEXT_ERR_NOACK;
    // OpenSSL frees what it is given.
    auto* copy = static_cast<unsigned char*>(OPENSSL_malloc(response->size()));
    if (copy == nullptr) return SSL_TLSEXT_ERR_NOACK;
    std::memcpy(copy, response->data(), response->size());
    SSL_set_tlsext_status_ocsp_resp(ssl, copy, static_cast<long>(response->size()));
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace bx
