// The server side of a TLS connection as a byte stream. OpenSSL talks to
// the socket through a BIO of this file that never waits and never refuses
// output: what the socket does not take at once is kept here and sent
// later, so that a write OpenSSL reports done is done (no retry with the
// same bytes), and every wait for the client is one this stream makes
// itself, between the client-wait hooks, like the plain socket stream's.
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/console/printable.h"
#include "common/net/client_wait.h"
#include "common/net/wait_ready.h"
#include "server/tls/tls_internal.h"

namespace bx {
namespace {

// The plaintext of one full TLS record: small pieces are gathered up to it
// so that a response head and a short body go out as one record.
constexpr size_t RecordPayload = 16384;
// A blocking write encrypts at most this much per call.
constexpr size_t WriteLimit = 4 * RecordPayload;

class TLSStream;
BIO_METHOD* SocketMethod();

class TLSStream : public ByteStream {
public:
    TLSStream(TLSServerPtr server, int socket) : server_(std::move(server)), socket_(socket) {
        // TCP_NODELAY comes with the accept: the listener has it.
        if (!server_) {
            Fail("no usable certificate");
            return;
        }
        ERR_clear_error();
        ssl_ = SSL_new(server_->DefaultContext());
        BIO* bio = ssl_ != nullptr ? BIO_new(SocketMethod()) : nullptr;
        if (bio == nullptr) {
            Fail("cannot make a TLS connection: " + TakeOpenSSLError());
            return;
        }
        BIO_set_data(bio, this);
        BIO_set_init(bio, 1);
        SSL_set_bio(ssl_, bio, bio);
        SSL_set_ex_data(ssl_, ServerExDataIndex(), const_cast<TLSServer*>(server_.get()));
        SSL_set_accept_state(ssl_);
    }
    ~TLSStream() override {
        SSL_free(ssl_);
        if (socket_ >= 0) ::close(socket_);
    }
    TLSStream(const TLSStream&) = delete;
    TLSStream& operator=(const TLSStream&) = delete;

    long Read(void* buffer, size_t count) override {
        for (;;) {
            const long n = Take(static_cast<char*>(buffer), count, false);
            if (n != NothingNow) return n;
            if (!WaitFor(waitsWritable_ ? Readiness::Writable : Readiness::Readable, NoDeadline)) return -1;
        }
    }

    int WaitReadable(int limitMs) override {
        // Whatever the next read meets (bytes decrypted or read ahead, the
        // end, a failure) needs no wait.
        if (failed_ || ended_ || SSL_has_pending(ssl_)) return 1;
        const int64_t deadline = limitMs < 0 ? NoDeadline : MonotonicMs() + limitMs;
        // The client may wait for output of ours before it sends anything.
        for (int flushed; (flushed = FlushNow()) != 1;) {
            if (flushed < 0) return 1;
            if (limitMs == 0 || !WaitFor(Readiness::Writable, deadline)) return failed_ ? 1 : 0;
        }
        return WaitClientReadable(socket_, limitMs != 0, deadline);
    }

    long Write(const iovec* pieces, int count, bool more) override {
        if (!Flushed() || !Handshaken()) return -1;
        const long taken = Encrypt(pieces, count, more, WriteLimit, false);
        if (taken < 0 || !Flushed()) return -1;
        return taken;
    }

    long WriteFile(int fileDescriptor, uint64_t& offset, size_t count) override {
        char block[RecordPayload];
        ssize_t n;
        do {
            n = ::pread(fileDescriptor, block, std::min(count, sizeof block), static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return n == 0 ? 0 : -1;
        iovec piece{block, static_cast<size_t>(n)};
        if (Write(&piece, 1, false) != n) return -1;
        offset += static_cast<uint64_t>(n);
        return n;
    }

    void EndOutput() override {
        if (failed_ || ssl_ == nullptr) {
            ::shutdown(socket_, SHUT_WR);
            return;
        }
        if (!closeSent_ && SSL_is_init_finished(ssl_)) {
            closeSent_ = true;
            ERR_clear_error();
            SSL_shutdown(ssl_);  // sends close_notify; the client's is not waited for
        }
        if (FlushNow() == 0)
            endPending_ = true;  // the last flush shuts the write side
        else
            ::shutdown(socket_, SHUT_WR);
    }

    int Descriptor() const override { return socket_; }

    long ReadNow(void* buffer, size_t count) override { return Take(static_cast<char*>(buffer), count, true); }

    long WriteNow(const iovec* pieces, int count, bool more) override {
        waitsWritable_ = false;
        if (failed_) return -1;
        if (!SSL_is_init_finished(ssl_)) {
            const int r = Step(SSL_do_handshake(ssl_));
            if (r < 0) return -1;
            if (r == 0) return 0;
        }
        const int flushed = FlushNow();
        if (flushed < 0) return -1;
        if (flushed == 0) {
            waitsWritable_ = true;
            return 0;
        }
        const long taken = Encrypt(pieces, count, more, WriteLimit, true);
        if (taken < 0 || FlushNow() < 0) return -1;
        return taken;
    }

    bool OutputKept() const override { return keptSent_ < kept_.size(); }

    int FlushNow() override {
        if (failed_) return -1;
        while (OutputKept()) {
            const ssize_t n = Send(kept_.data() + keptSent_, kept_.size() - keptSent_, false);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                waitsWritable_ = true;
                return 0;
            }
            if (n < 0) {
                systemError_ = errno;
                return FailSystem();
            }
            keptSent_ += static_cast<size_t>(n);
        }
        if (!kept_.empty()) {
            std::string().swap(kept_);  // an idle connection keeps no buffer
            keptSent_ = 0;
        }
        if (endPending_) {
            endPending_ = false;
            ::shutdown(socket_, SHUT_WR);
        }
        return 1;
    }

    bool WaitsForWritable() const override { return waitsWritable_; }

    // The BIO's side.
    int BioWrite(const char* data, int length) {
        const size_t size = static_cast<size_t>(length);
        if (OutputKept()) {
            kept_.append(data, size);
            return length;
        }
        const ssize_t n = Send(data, size, more_);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            systemError_ = errno;
            return -1;
        }
        const size_t sent = n < 0 ? 0 : static_cast<size_t>(n);
        if (sent < size) {
            kept_.clear();
            keptSent_ = 0;
            kept_.append(data + sent, size - sent);
        }
        return length;
    }
    int BioRead(BIO* bio, char* data, int length) {
        for (;;) {
            const ssize_t n = ::recv(socket_, data, static_cast<size_t>(length), MSG_DONTWAIT);
            if (n > 0) {
                receivedAny_ = true;
                return static_cast<int>(n);
            }
            if (n == 0) return 0;  // the client's end
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                BIO_set_retry_read(bio);
            } else {
                systemError_ = errno;
            }
            return -1;
        }
    }

    const std::string& Failure() const { return failure_; }
    TLSConnectionInfo Info() const {
        TLSConnectionInfo info;
        if (failed_ || ssl_ == nullptr || !SSL_is_init_finished(ssl_)) return info;
        info.established = true;
        // The client's bytes: made safe for a log line.
        if (const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name)) info.serverName = PrintableText(name);
        info.protocol = SSL_get_version(ssl_);
        info.cipher = SSL_get_cipher_name(ssl_);
        const unsigned char* alpn = nullptr;
        unsigned int alpnLength = 0;
        SSL_get0_alpn_selected(ssl_, &alpn, &alpnLength);
        if (alpn != nullptr) info.alpn.assign(reinterpret_cast<const char*>(alpn), alpnLength);
        info.resumed = SSL_session_reused(ssl_) == 1;
        return info;
    }

private:
    ssize_t Send(const char* data, size_t size, bool more) {
        for (;;) {
            const ssize_t n = ::send(socket_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
            if (n >= 0 || errno != EINTR) return n;
        }
    }

    // Plaintext without waiting: up to count bytes (all that can be had
    // when whole, else what one record gives), 0 at the end, -1 on a
    // failure, NothingNow.
    long Take(char* buffer, size_t count, bool whole) {
        waitsWritable_ = false;
        if (failed_) return -1;
        if (ended_) return 0;
        if (FlushNow() < 0) return -1;
        size_t got = 0;
        while (got < count) {
            size_t n = 0;
            ERR_clear_error();
            const int r = SSL_read_ex(ssl_, buffer + got, count - got, &n);
            if (r == 1) {
                got += n;
                if (!whole) break;
                continue;
            }
            const int step = Step(r);
            if (step == 0) break;  // nothing more now
            if (got > 0) break;    // the end or failure shows on the next call
            return step == 2 ? 0 : -1;
        }
        // What the reads made OpenSSL say (handshake flights, tickets) goes out now.
        if (FlushNow() < 0 && got == 0) return -1;
        if (got > 0) return static_cast<long>(got);
        waitsWritable_ = OutputKept();
        return NothingNow;
    }

    // After an OpenSSL call that did not succeed: 0 to wait (and for what,
    // in waitsWritable_), 2 at the client's end, -1 failed.
    int Step(int result) {
        const int error = SSL_get_error(ssl_, result);
        switch (error) {
            case SSL_ERROR_NONE:
                return 1;
            case SSL_ERROR_WANT_READ:
                if (FlushNow() < 0) return -1;
                waitsWritable_ = OutputKept();
                return 0;
            case SSL_ERROR_WANT_WRITE:
                waitsWritable_ = true;
                return 0;
            case SSL_ERROR_ZERO_RETURN:
                if (SSL_is_init_finished(ssl_)) {
                    ended_ = true;
                    return 2;
                }
                if (!receivedAny_) {  // connected and left without a word
                    ended_ = true;
                    return 2;
                }
                Fail("the client closed the connection during the handshake");
                return -1;
            case SSL_ERROR_SYSCALL:
                if (systemError_ == 0 && !receivedAny_) {  // connected and left without a word
                    ended_ = true;
                    return 2;
                }
                if (systemError_ != 0) {
                    FailSystem();
                } else {
                    Fail(SSL_is_init_finished(ssl_) ? "the connection ended"
                                                    : "the client closed the connection during the handshake");
                }
                return -1;
            default: {
                std::string reason = TakeOpenSSLError();
                if (reason == "http request" || reason == "https proxy request") reason = "plain HTTP sent to it";
                // An alert OpenSSL queued (protocol version, handshake failure) tells the client why.
                FlushNow();
                Fail(reason);
                return -1;
            }
        }
    }

    bool Handshaken() {
        while (!SSL_is_init_finished(ssl_)) {
            ERR_clear_error();
            const int step = Step(SSL_do_handshake(ssl_));
            if (step < 0) return false;
            if (step == 2) {
                Fail("the client closed the connection during the handshake");
                return false;
            }
            if (step == 0 && !WaitFor(waitsWritable_ ? Readiness::Writable : Readiness::Readable, NoDeadline))
                return false;
        }
        return true;
    }

    // Sends what is kept, waiting as long as it takes.
    bool Flushed() {
        for (;;) {
            const int r = FlushNow();
            if (r != 0) return r == 1;
            if (!WaitFor(Readiness::Writable, NoDeadline)) return false;
        }
    }

    // Encrypts up to limit bytes of the pieces; nonBlocking stops once the
    // socket is full. Bytes taken, -1 on a failure.
    long Encrypt(const iovec* pieces, int count, bool more, size_t limit, bool nonBlocking) {
        char gathered[RecordPayload];
        size_t gatheredLength = 0;
        size_t taken = 0;
        more_ = more;
        auto seal = [&](const char* data, size_t length) {
            size_t written = 0;
            ERR_clear_error();
            const int r = SSL_write_ex(ssl_, data, length, &written);
            if (r != 1) {
                Step(r);
                if (!failed_) Fail("a record could not be written");
                return false;
            }
            taken += written;
            return true;
        };
        bool ok = true;
        for (int i = 0; ok && i < count && taken + gatheredLength < limit; ++i) {
            const char* base = static_cast<const char*>(pieces[i].iov_base);
            size_t length = std::min(pieces[i].iov_len, limit - taken - gatheredLength);
            while (ok && length > 0 && !(nonBlocking && OutputKept())) {
                if (gatheredLength == 0 && length >= RecordPayload) {
                    // Whole records straight from the caller's bytes.
                    const size_t part = nonBlocking ? RecordPayload : length - length % RecordPayload;
                    ok = seal(base, part);
                    base += part;
                    length -= part;
                    continue;
                }
                const size_t part = std::min(length, sizeof gathered - gatheredLength);
                std::memcpy(gathered + gatheredLength, base, part);
                gatheredLength += part;
                base += part;
                length -= part;
                if (gatheredLength == sizeof gathered) {
                    ok = seal(gathered, gatheredLength);
                    gatheredLength = 0;
                }
            }
            if (nonBlocking && OutputKept()) break;
        }
        if (ok && gatheredLength > 0) ok = seal(gathered, gatheredLength);
        more_ = false;
        if (!ok) return -1;
        return static_cast<long>(taken);
    }

    bool WaitFor(Readiness want, int64_t deadline) {
        ClientWait wait;
        const WaitResult result = WaitUntilReady(socket_, want, deadline);
        if (result == WaitResult::Ready || result == WaitResult::HungUp) return true;  // the next call tells
        if (result == WaitResult::Error) Fail("cannot wait for the socket");
        return false;
    }

    void Fail(std::string why) {
        if (failed_) return;
        failed_ = true;
        failure_ = std::move(why);
    }
    int FailSystem() {
        const int error = systemError_ != 0 ? systemError_ : errno;
        Fail(std::string(ssl_ != nullptr && SSL_is_init_finished(ssl_) ? "" : "during the handshake: ") +
             std::strerror(error));
        return -1;
    }

    TLSServerPtr server_;
    int socket_;
    SSL* ssl_ = nullptr;
    std::string kept_;  // records the socket has not taken yet
    size_t keptSent_ = 0;
    bool more_ = false;
    bool waitsWritable_ = false;
    bool endPending_ = false;
    bool closeSent_ = false;
    bool ended_ = false;
    bool receivedAny_ = false;
    bool failed_ = false;
    int systemError_ = 0;
    std::string failure_;
};

int MethodWrite(BIO* bio, const char* data, int length) {
    return static_cast<TLSStream*>(BIO_get_data(bio))->BioWrite(data, length);
}
int MethodRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    return static_cast<TLSStream*>(BIO_get_data(bio))->BioRead(bio, data, length);
}
long MethodControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;  // output is sent or kept at once
}

BIO_METHOD* SocketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "bramblex socket");
        BIO_meth_set_write(made, MethodWrite);
        BIO_meth_set_read(made, MethodRead);
        BIO_meth_set_ctrl(made, MethodControl);
        return made;
    }();
    return method;
}

const TLSStream* AsTLS(const ByteStream& stream) { return dynamic_cast<const TLSStream*>(&stream); }

}  // namespace

std::unique_ptr<ByteStream> MakeTLSStream(TLSServerPtr server, int socket) {
    return std::make_unique<TLSStream>(std::move(server), socket);
}

std::string TLSFailure(const ByteStream& stream) {
    const TLSStream* tls = AsTLS(stream);
    return tls != nullptr ? tls->Failure() : std::string();
}

TLSConnectionInfo TLSInfo(const ByteStream& stream) {
    const TLSStream* tls = AsTLS(stream);
    return tls != nullptr ? tls->Info() : TLSConnectionInfo{};
}

}  // namespace bx
