#pragma once
// The byte stream a client session talks through. A plain channel reads
// and writes through a ByteStream (a connected socket, or memory) with a
// 512-byte input buffer; a secure channel has no transport yet, so nothing
// is read or received on it.
#include <sys/uio.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/net/byte_stream.h"
#include "common/net/peer_address.h"

namespace bx {

inline constexpr size_t StreamBufferSize = 512;


class Channel {
public:
    // Takes ownership of the socket for a plain channel (closed by the
    // destructor). A secure channel never closes the socket.
    Channel(int socket, bool secure);
    // A plain channel over any stream (the fuzzer's and tests' memory).
    explicit Channel(std::unique_ptr<ByteStream> stream);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool Secure() const { return secure_; }
    int Socket() const { return socket_; }
    ByteStream* Stream() const { return stream_.get(); }

    // One line: LF ends it, CR LF ends it, a lone CR followed by another
    // byte is dropped, CR CR LF keeps one CR. At most capacity-1 bytes are
    // kept; the rest of the line is read and dropped. False when the
    // connection ended or failed before the line end (or secure).
    // cut (when given) tells whether bytes of the line were dropped.
    bool ReadLine(std::string& line, size_t capacity, bool* cut = nullptr);
    // The last line read held a CR that did not end it (a bare CR, which
    // another reader could take for a line end).
    bool LineHadBareCR() const { return bareCR_; }
    // Up to wanted bytes, buffered bytes first; stops at the end or a failure.
    size_t Receive(void* buffer, size_t wanted);
    // Up to wanted bytes as soon as any are there: the buffered ones, else
    // one read. 0 at the end or on a failure.
    size_t ReceiveSome(void* buffer, size_t wanted);
    // All bytes or -1. A count of 0 sends nothing and returns 0.
    long Send(const void* data, size_t count);
    long Send(std::string_view text) { return Send(text.data(), text.size()); }
    // As Send, but tells the kernel more data follows at once (MSG_MORE),
    // so a header and the file after it can share a segment.
    long SendMore(const void* data, size_t count);
    void SendEOL();
    // Several pieces in as few system calls as possible (writev); all or -1.
    long SendV(const iovec* pieces, int count);
    // Up to count bytes of a file from offset with the kernel's zero-copy
    // send; returns bytes sent, 0 at end of file, -1 on failure.
    long SendFile(int fileDescriptor, uint64_t& offset, size_t count);
    // Bytes already received and not yet consumed.
    size_t Buffered() const { return count_ - pos_; }
    // Those bytes, taken out of the channel.
    std::string TakeBuffered();
    // Every byte sent on this channel so far.
    uint64_t BytesSent() const { return sent_; }

    // A time limit for reading: baseMs, one more second per bytesPerSecond
    // bytes received since, never more than maxMs. It starts now when
    // fromNow is set or bytes are already buffered; otherwise with the first
    // byte that arrives (waiting for it has no limit here). A read past the
    // limit fails, unless its bytes are already waiting, and TimedOut()
    // becomes true.
    // fromMs (a MonotonicMs time of common/net/wait_ready.h, when not 0) starts it then instead of now.
    void StartReadDeadline(uint32_t baseMs, uint32_t bytesPerSecond, uint32_t maxMs, bool fromNow = false,
                           int64_t fromMs = 0);
    // When the channel was made (MonotonicMs time).
    int64_t OpenedMs() const { return openedMs_; }
    void StopReadDeadline() { deadline_.active = false; }
    bool TimedOut() const { return timedOut_; }

    // Before closing a connection whose client may still be sending: ends
    // our side, then reads and drops what comes for at most limitMs or
    // limitBytes, so that the close does not reset the connection (and
    // destroy the answer) while the client's bytes are still arriving.
    void DrainBeforeClose(uint32_t limitMs, size_t limitBytes);

private:
    int socket_;
    bool secure_;
    std::unique_ptr<ByteStream> stream_;  // none on a secure channel
    int64_t openedMs_;
    size_t pos_ = 0, count_ = 0;
    uint64_t sent_ = 0;
    struct ReadDeadline {
        bool active = false;
        bool started = false;
        int64_t startMs = 0;
        uint64_t received = 0;
        uint32_t baseMs = 0, bytesPerSecond = 1, maxMs = 0;
    } deadline_;
    bool timedOut_ = false;
    bool bareCR_ = false;
    char buffer_[StreamBufferSize];
    bool WaitForDeadline();
    bool Fill(size_t limit);
    long SendPieces(iovec* pieces, int count, bool more);
};

// Cancels a client socket's pending and future calls (shutdown); the
// descriptor stays open and owned by its session.
void CancelSocket(int socket);

// "192.168.1.20" or "[192.168.1.20]"; "::1" or "[::1]".
std::string AddressToText(const PeerAddress& address, bool brackets);
// Reverse lookup (either family); false with the bracketed text when no
// name was found.
bool AddressToHostName(const PeerAddress& address, std::string& name);
// Runs of digits separated by single dots, optionally in brackets; the
// brackets are removed from text when true.
bool IsDottedAddress(std::string& text);

}  // namespace bx
