/*
 * Buffers input from a ByteStream, hands it out as lines or byte counts, and repeats partial
 * writes until the output is gone. ReadLine, Receive and ReceiveSome consume buffer_ between pos_
 * and count_ and call Fill only when that range is empty; Fill applies the read deadline before it
 * reads. Output bypasses the buffer and is counted in sent_. Without a stream, as on a secure
 * channel, reads deliver nothing and sends return -1. DrainBeforeClose belongs at the end of a
 * session, since it ends the output.
 */
#include "common/net/channel.h"

#include "common/net/wait_ready.h"

#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace bx {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

}  // namespace

void Channel::StartReadDeadline(uint32_t baseMs, uint32_t bytesPerSecond, uint32_t maxMs, bool fromNow,
                                int64_t fromMs) {
    deadline_ = ReadDeadline{};
    deadline_.active = true;
    deadline_.baseMs = baseMs;
    // A rate of 0 would divide by zero in WaitForDeadline.
    deadline_.bytesPerSecond = bytesPerSecond > 0 ? bytesPerSecond : 1;
    deadline_.maxMs = maxMs;
    if (fromMs != 0 || fromNow || Buffered() > 0) {
        deadline_.started = true;
        deadline_.startMs = fromMs != 0 ? fromMs : MonotonicMs();
        // Bytes already in the buffer earn time like those still to come.
        deadline_.received = Buffered();
    }
}

// Waits until the socket can be read within the deadline; false when it passed.
bool Channel::WaitForDeadline() {
    // Before the first byte the clock stands still, and the read that follows may block without
    // limit.
    if (!deadline_.active || !deadline_.started) return true;
    // The division comes first, so only whole seconds are earned: a base of 5000 ms, 500 bytes per
    // second and 1700 bytes received give 5000 + 3 * 1000 = 8000 ms. The 64-bit received keeps the
    // sum from wrapping before the cap is applied.
    uint64_t allowed = deadline_.baseMs + deadline_.received / deadline_.bytesPerSecond * 1000;
    if (allowed > deadline_.maxMs) allowed = deadline_.maxMs;
    for (;;) {
        // Bytes that are already waiting are taken even past the limit: the
        // client sent them in time, only the server was busy elsewhere.
        int64_t left = std::max<int64_t>(deadline_.startMs + static_cast<int64_t>(allowed) - MonotonicMs(), 0);
        // left is never negative, which WaitReadable would take as no limit, and it is cut to what
        // an int holds.
        int ready = stream_->WaitReadable(static_cast<int>(std::min<int64_t>(left, INT_MAX)));
        if (ready != 0) return true;  // on a failure the read reports it
        // A time-out with time still left, as after a cut wait, goes round again; only a poll with
        // nothing left ends the wait.
        if (ready == 0 && left == 0) break;
    }
    timedOut_ = true;
    return false;
}

Channel::Channel(int socket, bool secure) : socket_(socket), secure_(secure), openedMs_(MonotonicMs()) {
    // A secure channel keeps the number for Socket() but makes no stream, so nothing here closes
    // it.
    if (!secure_ && socket_ >= 0) stream_ = MakeSocketStream(socket_);
}

// Members are initialized in the order of their declaration, so socket_ reads the descriptor
// before stream_ takes the pointer. Moving stream_ ahead of socket_ in the class would leave null
// to ask.
Channel::Channel(std::unique_ptr<ByteStream> stream)
    : socket_(stream ? stream->Descriptor() : -1), secure_(false), stream_(std::move(stream)), openedMs_(MonotonicMs()) {}

Channel::~Channel() = default;  // the stream closes its socket

// Replaces the buffer's content, so it may be called only when everything in it is consumed. limit
// lets a caller avoid reading past what it wants; the buffer size caps it anyway.
bool Channel::Fill(size_t limit) {
    pos_ = count_ = 0;
    // A request that arrives whole costs no extra system call: the wait is
    // made only for the reads after its first bytes.
    if (!WaitForDeadline()) return false;
    {
        long n = stream_->Read(buffer_, std::min(limit, sizeof buffer_));
        if (n <= 0) return false;
        count_ = static_cast<size_t>(n);
        if (deadline_.active) {
            // The first bytes start the clock, so a client may stay idle before it sends anything.
            if (!deadline_.started) {
                deadline_.started = true;
                deadline_.startMs = MonotonicMs();
            }
            deadline_.received += count_;
        }
        return true;
    }
}

// A CR is held back until the next byte shows what it was. "ab\r\n" gives "ab"; "a\rb\n" gives
// "ab" and "ab\r\r\n" gives "ab\r", both with bareCR_ set. When the input ends before an LF the
// result is false, though line may hold what came so far.
bool Channel::ReadLine(std::string& line, size_t capacity, bool* cut) {
    line.clear();
    if (cut) *cut = false;
    bareCR_ = false;
    if (!stream_) return false;
    // Capacity 0 acts like 1 and avoids wrapping to a huge limit: the line is consumed and nothing
    // kept.
    const size_t keep = capacity > 0 ? capacity - 1 : 0;
    bool crPending = false;
    auto add = [&](char c) {
        if (line.size() < keep) {
            line.push_back(c);
        } else if (cut) {
            *cut = true;
        }
    };
    for (;;) {
        if (pos_ == count_ && !Fill(sizeof buffer_)) return false;
        char c = buffer_[pos_++];
        // A CR still pending here belongs to the line end and is dropped without setting bareCR_.
        if (c == LF) return true;
        if (c == CR) {
            if (crPending) {
                add(CR);  // CR CR: one CR kept, still pending
                bareCR_ = true;
            }
            crPending = true;
            continue;
        }
        if (crPending) bareCR_ = true;
        crPending = false;  // a lone CR before another byte is dropped
        add(c);
    }
}

std::string Channel::TakeBuffered() {
    std::string bytes(buffer_ + pos_, count_ - pos_);
    pos_ = count_ = 0;
    return bytes;
}

// Returning fewer bytes than wanted is the only sign of an end, failure or time-out. With 100
// bytes buffered and 1000 wanted it copies 100, then asks for at most 512, and if they all come
// for the last 388, never reading beyond the request.
size_t Channel::Receive(void* buffer, size_t wanted) {
    if (!stream_) return 0;
    char* out = static_cast<char*>(buffer);
    size_t got = 0;
    while (wanted > 0) {
        if (pos_ == count_) {
            if (!Fill(wanted)) break;
        }
        size_t k = std::min(count_ - pos_, wanted);
        std::memcpy(out + got, buffer_ + pos_, k);
        pos_ += k;
        got += k;
        wanted -= k;
    }
    return got;
}

size_t Channel::ReceiveSome(void* buffer, size_t wanted) {
    if (!stream_ || wanted == 0) return 0;
    // Buffered bytes are returned alone even when more are wanted, so this never blocks while data
    // is at hand.
    if (pos_ == count_ && !Fill(wanted)) return 0;
    size_t k = std::min(count_ - pos_, wanted);
    std::memcpy(buffer, buffer_ + pos_, k);
    pos_ += k;
    return k;
}

// Every byte of the pieces (adjusted in place as they go out), or -1.
long Channel::SendPieces(iovec* pieces, int count, bool more) {
    size_t sent = 0;
    int first = 0;
    // Empty pieces are skipped before each write, since Write promises at least one byte only when
    // some piece has any; each round therefore moves forward.
    for (;;) {
        while (first < count && pieces[first].iov_len == 0) ++first;
        if (first == count) return static_cast<long>(sent);
        long n = stream_->Write(pieces + first, count - first, more);
        if (n < 0) return -1;
        sent += static_cast<size_t>(n);
        // Counted per write, so BytesSent includes what went out before a later write failed and
        // the call returned -1.
        sent_ += static_cast<uint64_t>(n);
        size_t left = static_cast<size_t>(n);
        // With pieces of 10, 20 and 30 bytes and 25 written, the first is finished and 15 bytes
        // remain to account for, so the second moves on by 15 and keeps 5.
        while (first < count && left >= pieces[first].iov_len) {
            left -= pieces[first].iov_len;
            pieces[first].iov_len = 0;
            ++first;
        }
        if (left > 0) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
}

long Channel::Send(const void* data, size_t count) {
    if (!stream_) return -1;
    if (count == 0) return 0;
    // iovec has no const form; the bytes are only read.
    iovec piece{const_cast<void*>(data), count};
    return SendPieces(&piece, 1, false);
}

long Channel::SendMore(const void* data, size_t count) {
    if (!stream_) return -1;
    if (count == 0) return 0;
    iovec piece{const_cast<void*>(data), count};
    return SendPieces(&piece, 1, true);
}

void Channel::SendEOL() { Send("\r\n", 2); }

long Channel::SendV(const iovec* pieces, int count) {
    if (!stream_) return -1;
    thread_local std::vector<iovec> rest;  // reused: no allocation per response
    // SendPieces changes the pieces it is given, so it works on a copy and the caller's array
    // stays as it was.
    rest.assign(pieces, pieces + count);
    return SendPieces(rest.data(), count, false);
}

long Channel::SendFile(int fileDescriptor, uint64_t& offset, size_t count) {
    if (!stream_) return -1;
    size_t sent = 0;
    while (sent < count) {
        long n = stream_->WriteFile(fileDescriptor, offset, count - sent);
        // Bytes already sent are reported rather than lost behind a -1, so the result agrees with
        // the advanced offset.
        if (n < 0) return sent > 0 ? static_cast<long>(sent) : -1;
        // The file may be shorter than count; without this the loop would never end.
        if (n == 0) break;  // end of file
        sent += static_cast<size_t>(n);
        sent_ += static_cast<uint64_t>(n);
    }
    return static_cast<long>(sent);
}

// Reads the stream directly, past the buffer and the read deadline, because the bytes are thrown
// away and limitMs is the limit here.
void Channel::DrainBeforeClose(uint32_t limitMs, size_t limitBytes) {
    if (!stream_) return;
    stream_->EndOutput();
    // One end time for the whole drain, so a client that sends a byte now and then cannot extend
    // it.
    const int64_t end = MonotonicMs() + limitMs;
    size_t drained = 0;
    char block[4096];
    // Checked before each read, so the total can pass limitBytes by just under one block.
    while (drained < limitBytes) {
        int64_t left = end - MonotonicMs();
        if (left <= 0) return;
        if (stream_->WaitReadable(static_cast<int>(left)) <= 0) return;
        long n = stream_->Read(block, sizeof block);
        if (n <= 0) return;
        drained += static_cast<size_t>(n);
    }
}

// shutdown wakes a thread blocked on the socket. Closing it here would free the number for reuse
// while that thread still holds it.
void CancelSocket(int socket) {
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace bx
