#pragma once
// A stream that gives bytes already taken off the connection first (a
// request head read by the connection loop), then reads the stream under
// it. Everything else goes straight to the stream under it.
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

    long Read(void* buffer, size_t count) override;
    int WaitReadable(int limitMs) override;
    long Write(const iovec* pieces, int count, bool more) override { return inner_->Write(pieces, count, more); }
    long WriteFile(int fileDescriptor, uint64_t& offset, size_t count) override {
        return inner_->WriteFile(fileDescriptor, offset, count);
    }
    void EndOutput() override { inner_->EndOutput(); }
    int Descriptor() const override { return inner_->Descriptor(); }

private:
    std::unique_ptr<ByteStream> inner_;
    std::string prefix_;  // freed once read: an idle connection keeps no buffer
    size_t taken_ = 0;
};

}  // namespace bx
