#pragma once
// A descriptor with one owner, closed when the owner lets it go, on every path.
#include <utility>

namespace bx {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Hands the descriptor over; this one holds none after.
    int Release() { return std::exchange(fd_, -1); }
    // Closes the held descriptor (errno kept: an error being reported is
    // not overwritten) and takes fd instead.
    void Reset(int fd = -1);
    // Closes now and tells whether the close succeeded (on a file written
    // to, a failed close can be a lost write); errno tells why not.
    bool Close();

private:
    int fd_ = -1;
};

}  // namespace bx
