#pragma once
// What a channel reads from and writes to: a connected socket in the
// server, bytes in memory for the request fuzzer and the tests. Every call
// blocks until it can make progress (a socket stream waits for readiness
// itself), so the channel above holds only buffering and line rules.
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace bx {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Some bytes (at most count), 0 at the end of the input, -1 on a failure.
    virtual long Read(void* buffer, size_t count) = 0;
    // Waits until bytes (or the end) can be read: >0 ready, 0 time-out,
    // -1 failure. limitMs < 0 waits without limit.
    virtual int WaitReadable(int limitMs) = 0;
    // Some bytes of the pieces (at least one unless all are empty), -1 on a
    // failure. more: further bytes follow at once (MSG_MORE).
    virtual long Write(const iovec* pieces, int count, bool more) = 0;
    // Up to count bytes of a file from offset (advanced); 0 at the file's
    // end, -1 on a failure.
    virtual long WriteFile(int fileDescriptor, uint64_t& offset, size_t count) = 0;
    // No more output: the peer sees the end while its input is still read.
    virtual void EndOutput() = 0;
    // The socket under the stream, -1 when there is none.
    virtual int Descriptor() const { return -1; }

    // Calls that never wait, for the connection loop. ReadNow: some bytes,
    // 0 at the end of the input, -1 on a failure, NothingNow when none can
    // be read yet.
    static constexpr long NothingNow = -2;
    virtual long ReadNow(void* buffer, size_t count);
    // The bytes taken (0: none can be taken now), -1 on a failure. A stream
    // that turns what it takes into other bytes (TLS records) may keep some
    // of those unsent: OutputKept tells, FlushNow sends them.
    virtual long WriteNow(const iovec* pieces, int count, bool more);
    virtual bool OutputKept() const { return false; }
    // 1: nothing kept any more, 0: some still kept, -1: the connection failed.
    virtual int FlushNow() { return 1; }
    // After a call that could not go on now: whether it waits for the socket
    // to take output (a TLS handshake's reply) rather than for input.
    virtual bool WaitsForWritable() const { return false; }
    // Whether WriteFileNow sends a file's bytes as they are (a plain
    // socket; a TLS stream must turn them into records and cannot).
    virtual bool SendsFilesNow() const { return false; }
    // Up to count bytes of a file from offset (advanced) without waiting:
    // the count taken, NothingNow when the socket takes none now, 0 at the
    // file's end, -1 on a failure (or when the stream cannot send files so).
    virtual long WriteFileNow(int fileDescriptor, uint64_t& offset, size_t count) {
        (void)fileDescriptor, (void)offset, (void)count;
        return -1;
    }
};

// Owns a connected socket and closes it; sends never raise SIGPIPE.
std::unique_ptr<ByteStream> MakeSocketStream(int socket);

// The input is given whole; everything written is kept in order.
class MemoryStream : public ByteStream {
public:
    explicit MemoryStream(std::string input) : input_(std::move(input)) {}
    long Read(void* buffer, size_t count) override;
    int WaitReadable(int) override { return 1; }  // the whole input is there
    long Write(const iovec* pieces, int count, bool more) override;
    long WriteFile(int fileDescriptor, uint64_t& offset, size_t count) override;
    void EndOutput() override { ended_ = true; }
    const std::string& Output() const { return output_; }
    bool OutputEnded() const { return ended_; }

private:
    std::string input_;
    size_t read_ = 0;
    std::string output_;
    bool ended_ = false;
};

}  // namespace bx
