#pragma once
// A stream that gives bytes already taken off the connection first (a
// request head read by the connection loop), then reads the stream under
// it. Everything else goes straight to the stream under it, unless output
// is held: then nothing waits (the connection loop answers through it).
#include <memory>
#include <string>

#include "common/net/byte_stream.h"

namespace bx {

class PrefixStream : public ByteStream {
public:
    explicit PrefixStream(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)) {}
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
    void HoldOutput(bool on) { holding_ = on; }
    bool Holding() const { return holding_; }
    // Written bytes the socket has not taken yet.
    size_t Held() const { return held_.size() - heldSent_; }
    // Held bytes, or output the stream under it keeps (TLS records not sent yet).
    bool OutputWaiting() const { return Held() > 0 || inner_->OutputKept(); }
    // Sends held bytes without waiting: 1 when none are left, 0 when the
    // socket is full, -1 when the connection failed.
    int FlushHeld();
    // Forgets the held bytes (the connection is ending).
    void DropHeld();

    long Read(void* buffer, size_t count) override;
    int WaitReadable(int limitMs) override;
    long Write(const iovec* pieces, int count, bool more) override;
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
};

}  // namespace bx
