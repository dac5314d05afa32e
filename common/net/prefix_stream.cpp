#include "common/net/prefix_stream.h"

#include <algorithm>
#include <cstring>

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

long PrefixStream::Read(void* buffer, size_t count) {
    if (Pending() == 0) return inner_->Read(buffer, count);
    size_t n = std::min(count, Pending());
    std::memcpy(buffer, prefix_.data() + taken_, n);
    taken_ += n;
    if (taken_ == prefix_.size()) {
        std::string().swap(prefix_);
        taken_ = 0;
    }
    return static_cast<long>(n);
}

int PrefixStream::WaitReadable(int limitMs) { return Pending() > 0 ? 1 : inner_->WaitReadable(limitMs); }

}  // namespace bx
