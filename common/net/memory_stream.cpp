// A byte stream over memory: the request fuzzer's and the tests' client.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/net/byte_stream.h"

namespace bx {

// Copies the smaller of the count asked and what is left, so an exhausted input gives 0, which a
// caller sees as the end of the connection. It never waits and never returns -1.
long MemoryStream::Read(void* buffer, size_t count) {
    size_t n = std::min(count, input_.size() - read_);
    std::memcpy(buffer, input_.data() + read_, n);
    read_ += n;
    return static_cast<long>(n);
}

long MemoryStream::Write(const iovec* pieces, int count, bool) {
    if (ended_) return -1;
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        output_.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
        total += pieces[i].iov_len;
    }
    return static_cast<long>(total);
}

long MemoryStream::WriteFile(int fileDescriptor, uint64_t& offset, size_t count) {
    if (ended_) return -1;
    // One call moves at most 16384 bytes, so a larger count needs further calls; the offset moves
    // on by what was read, ready for the next one.
    char block[16384];
    ssize_t n = ::pread(fileDescriptor, block, std::min(count, sizeof block), static_cast<off_t>(offset));
    if (n <= 0) return n < 0 ? -1 : 0;
    output_.append(block, static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
    return static_cast<long>(n);
}

}  // namespace bx
