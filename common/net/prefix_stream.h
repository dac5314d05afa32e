#pragma once
// A stream that gives bytes already taken off the connection first (a
// request head read by the connection loop), then reads the stream under
// it. Everything else goes straight to the stream under it, unless output
// is held: then nothing waits (the connection loop answers through it).
#include <cstdint>
#include <memory>
#include <string>

#include "common/net/byte_stream.h"

namespace bx {

// How much of a file one connection sends in a turn of the connection
// loop: a fast client does not keep the loop from the others, and the
// socket does not fill its whole send buffer at once (far more in flight
// than a local client's receive buffer takes, whose drops and resends then
// cost more than the bytes).
inline constexpr uint64_t LoopFileTurnBytes = 65536;
// What of a file goes at once with its answer's head, before the loop's turns.
inline constexpr uint64_t LoopFileFirstBytes = 256 * 1024;

class PrefixStream : public ByteStream {
public:
    explicit PrefixStream(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)) {}
    ~PrefixStream() override { DropHeld(); }
    PrefixStream(const PrefixStream&) = delete;
    PrefixStream& operator=(const PrefixStream&) = delete;
    // Puts bytes in front of what is still to be read (after any left of an
    // earlier prefix). Called only while no read is in progress.
    void PutInFront(std::string bytes);
    // Bytes of the prefix not read yet.
    size_t Pending() const { return prefix_.size() - taken_; }
    // The prefix not read yet, taken out.
    std::string TakePending();

    // While output is held no call waits: a write sends what the socket
    // takes at once and keeps the rest (taken as written), a read past the
    // prefix takes only what has arrived. Switched only while no call runs.
    void HoldOutput(bool on) {
        holding_ = on;
        fileBytesSent_ = 0;
    }
    bool Holding() const { return holding_; }
    // Written bytes the socket has not taken yet.
    size_t Held() const { return held_.size() - heldSent_; }
    // Held bytes, a held file's, or output the stream under it keeps (TLS records not sent yet).
    bool OutputWaiting() const { return Unsent() > 0 || inner_->OutputKept(); }
    // Bytes written, or of a file, that the socket has not taken yet.
    uint64_t Unsent() const { return Held() + (heldFile_.end - heldFile_.offset); }
    // Bytes of files the socket took since output began to be held.
    uint64_t FileBytesSent() const { return fileBytesSent_; }
    // Whether a large file sent while output is held waits as a range of
    // the file (sent as the socket takes it) rather than as bytes in memory.
    bool HoldsFilesUnread() const { return inner_->SendsFilesNow(); }
    // Sends held bytes, then the held part of a file, without waiting: 1
    // when none are left, 0 when the socket is full, -1 when the connection
    // failed (or the file ended before the length it was sent with), 2 when
    // fileTurnBytes of the file went and more could go now.
    int FlushHeld(uint64_t fileTurnBytes = UINT64_MAX);
    // Forgets what is held (the connection is ending).
    void DropHeld();

    long Read(void* buffer, size_t count) override;
    int WaitReadable(int limitMs) override;
    long Write(const iovec* pieces, int count, bool more) override;
    // While output is held over a plain socket, a file's bytes beyond
    // LoopFileFirstBytes (counted from the hold's start) wait in the file
    // for FlushHeld, even when the socket could take them now.
    long WriteFile(int fileDescriptor, uint64_t& offset, size_t count) override;
    void EndOutput() override { inner_->EndOutput(); }
    int Descriptor() const override { return inner_->Descriptor(); }
    long ReadNow(void* buffer, size_t count) override;
    bool OutputKept() const override { return inner_->OutputKept(); }
    int FlushNow() override { return FlushHeld(); }
    bool WaitsForWritable() const override { return inner_->WaitsForWritable(); }

private:
    std::unique_ptr<ByteStream> inner_;
    std::string prefix_;  // freed once read: an idle connection keeps no buffer
    size_t taken_ = 0;
    bool holding_ = false;
    std::string held_;  // freed once sent, as the prefix
    size_t heldSent_ = 0;
    // The part of a file still to go after the held bytes: a descriptor of
    // its own (the caller closes its own when its answer is written),
    // offset and end.
    struct HeldFile {
        int descriptor = -1;
        int source = -1;  // the caller's descriptor it continues
        uint64_t offset = 0, end = 0;
    } heldFile_;
    uint64_t fileBytesSent_ = 0;
    long HoldFile(int fileDescriptor, uint64_t& offset, size_t count);
};

}  // namespace bx
