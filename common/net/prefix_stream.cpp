#include "common/net/prefix_stream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace bx {

namespace {
// One sendfile call's most (the kernel's own limit is just under 2 GiB).
constexpr uint64_t FileSendLimit = 1u << 30;
}  // namespace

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
    // A file's body ends its answer, and the next is not written before it
    // went: bytes behind a held file would go out of order.
    if (heldFile_.descriptor >= 0) return -1;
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

// Held output over a plain socket: what the socket takes now goes, the
// rest of the file waits as a range of it (the answer's blocks grow one
// range), so that a large file costs no memory and no read.
long PrefixStream::HoldFile(int fileDescriptor, uint64_t& offset, size_t count) {
    if (heldFile_.descriptor >= 0) {
        if (heldFile_.source != fileDescriptor || heldFile_.end != offset) return -1;
        heldFile_.end += count;
        offset += count;
        return static_cast<long>(count);
    }
    size_t taken = 0;
    if (Held() == 0 && fileBytesSent_ < LoopFileFirstBytes) {
        const uint64_t start = offset;
        const long n = inner_->WriteFileNow(fileDescriptor, offset,
                                            static_cast<size_t>(std::min<uint64_t>(count, LoopFileFirstBytes - fileBytesSent_)));
        if (n == -1 || n == 0) return n;
        taken = static_cast<size_t>(offset - start);
        fileBytesSent_ += taken;
        if (taken == count) return static_cast<long>(count);
    }
    const int own = ::fcntl(fileDescriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return taken > 0 ? static_cast<long>(taken) : -1;
    heldFile_ = HeldFile{own, fileDescriptor, offset, offset + (count - taken)};
    offset += count - taken;
    return static_cast<long>(count);
}

long PrefixStream::WriteFile(int fileDescriptor, uint64_t& offset, size_t count) {
    if (!holding_ || inner_->Descriptor() < 0) return inner_->WriteFile(fileDescriptor, offset, count);
    if (inner_->SendsFilesNow()) return HoldFile(fileDescriptor, offset, count);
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

int PrefixStream::FlushHeld(uint64_t fileTurnBytes) {
    while (Held() > 0) {
        iovec piece{held_.data() + heldSent_, Held()};
        long n = inner_->WriteNow(&piece, 1, false);
        if (n < 0) return -1;
        if (n == 0) return 0;
        heldSent_ += static_cast<size_t>(n);
    }
    std::string().swap(held_);
    heldSent_ = 0;
    uint64_t turn = fileTurnBytes;
    while (heldFile_.descriptor >= 0) {
        const uint64_t left = heldFile_.end - heldFile_.offset;
        if (left == 0) {
            DropHeld();
            break;
        }
        if (turn == 0) return 2;
        const uint64_t before = heldFile_.offset;
        const long n = inner_->WriteFileNow(heldFile_.descriptor, heldFile_.offset,
                                            static_cast<size_t>(std::min({left, turn, FileSendLimit})));
        if (n == NothingNow) return 0;
        if (n <= 0) return -1;  // the connection failed, or the file is shorter now than its length said
        fileBytesSent_ += heldFile_.offset - before;
        turn -= heldFile_.offset - before;
    }
    return inner_->FlushNow();
}

void PrefixStream::DropHeld() {
    std::string().swap(held_);
    heldSent_ = 0;
    if (heldFile_.descriptor >= 0) ::close(heldFile_.descriptor);
    heldFile_ = HeldFile{};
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
