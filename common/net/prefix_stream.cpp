#include "common/net/prefix_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace bx {

void PrefixStream::PutInFront(std::string bytes) {
    if (bytes.empty()) return;
    if (Pending() == 0) {
        prefix_ = std::move(bytes);
    } else {
        prefix_.erase(0, taken_);
        prefix_.append(bytes);
    }
    taken_ = 0;
}

std::string PrefixStream::TakePending() {
    std::string rest = prefix_.substr(taken_);
    std::string().swap(prefix_);
    taken_ = 0;
    return rest;
}


long PrefixStream::Write(const iovec* pieces, int count, bool more) {
    if (!holding_ || inner_->Descriptor() < 0) return inner_->Write(pieces, count, more);
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
    // Bytes go out in order: behind held ones, a write only adds to them.
    size_t sent = 0;
    if (Held() == 0) {
        long n = inner_->WriteNow(pieces, count, more);
        if (n < 0) return -1;
        sent = static_cast<size_t>(n);
    }
    if (sent == total) return static_cast<long>(total);
    if (Held() == 0) {
        held_.clear();
        heldSent_ = 0;
    }
    held_.reserve(held_.size() + total - sent);
    size_t skip = sent;
    for (int i = 0; i < count; ++i) {
        const char* base = static_cast<const char*>(pieces[i].iov_base);
        size_t length = pieces[i].iov_len;
        if (skip >= length) {
            skip -= length;
            continue;
        }
        held_.append(base + skip, length - skip);
        skip = 0;
    }
    return static_cast<long>(total);
}

long PrefixStream::WriteFile(int fileDescriptor, uint64_t& offset, size_t count) {
    if (!holding_ || inner_->Descriptor() < 0) return inner_->WriteFile(fileDescriptor, offset, count);
    // Held output takes the file's bytes as any others (answers given this
    // way send small files from memory; this only keeps a stray one whole).
    std::vector<char> bytes(count);
    ssize_t n;
    do {
        n = ::pread(fileDescriptor, bytes.data(), count, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n == 0 ? 0 : -1;
    iovec piece{bytes.data(), static_cast<size_t>(n)};
    if (Write(&piece, 1, false) < 0) return -1;
    offset += static_cast<uint64_t>(n);
    return n;
}

int PrefixStream::FlushHeld() {
    while (Held() > 0) {
        iovec piece{held_.data() + heldSent_, Held()};
        long n = inner_->WriteNow(&piece, 1, false);
        if (n < 0) return -1;
        if (n == 0) return 0;
        heldSent_ += static_cast<size_t>(n);
    }
    DropHeld();
    return inner_->FlushNow();
}

void PrefixStream::DropHeld() {
    std::string().swap(held_);
    heldSent_ = 0;
}

long PrefixStream::Read(void* buffer, size_t count) {
    if (Pending() == 0) {
        if (!holding_ || inner_->Descriptor() < 0) return inner_->Read(buffer, count);
        // Only bytes that are there: a read that would wait fails instead.
        const long n = inner_->ReadNow(buffer, count);
        return n == NothingNow ? -1 : n;
    }
    size_t n = std::min(count, Pending());
    std::memcpy(buffer, prefix_.data() + taken_, n);
    taken_ += n;
    if (taken_ == prefix_.size()) {
        std::string().swap(prefix_);
        taken_ = 0;
    }
    return static_cast<long>(n);
}

long PrefixStream::ReadNow(void* buffer, size_t count) {
    if (Pending() == 0) return inner_->ReadNow(buffer, count);
    return Read(buffer, count);
}

int PrefixStream::WaitReadable(int limitMs) {
    // Held output never waits: the read that follows takes what is there or fails.
    if (Pending() > 0 || (holding_ && inner_->Descriptor() >= 0)) return 1;
    return inner_->WaitReadable(limitMs);
}

}  // namespace bx
