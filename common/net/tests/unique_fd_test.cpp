/*
 * Checks who closes a descriptor held by a UniqueFd: the owner at its end, the new owner after a
 * move, or the caller after a release. Real pipes and /dev/null are used, and the system is asked
 * afterwards whether the number is still open.
 */
#include "common/net/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace bx {
namespace {

// Asking for the flags changes nothing and fails when the number is not open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Returns the read end and hands the write end out through the argument; both are the caller's to
// close.
int OpenPipe(int& other) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    other = fds[1];
    return fds[0];
}

TEST(UniqueFd, ClosesOnceWhenItsOwnerEnds) {
    int writeEnd;
    int fd = OpenPipe(writeEnd);
    {
        UniqueFd owner(fd);
        EXPECT_TRUE(owner.Valid());
        EXPECT_EQ(owner.Get(), fd);
    }
    EXPECT_FALSE(IsOpen(fd));
    ::close(writeEnd);
}

TEST(UniqueFd, MoveHandsOwnershipOver) {
    int writeEnd;
    int fd = OpenPipe(writeEnd);
    UniqueFd first(fd);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.Valid());
    EXPECT_EQ(second.Get(), fd);
    UniqueFd third(writeEnd);
    third = std::move(second);  // the write end is closed, the read end moves in
    EXPECT_FALSE(IsOpen(writeEnd));
    EXPECT_TRUE(IsOpen(fd));
    third = std::move(third);  // assigning to itself keeps it
    EXPECT_TRUE(IsOpen(fd));
    third.Reset();
    EXPECT_FALSE(IsOpen(fd));
}

TEST(UniqueFd, ReleaseLeavesItOpen) {
    int writeEnd;
    int fd = OpenPipe(writeEnd);
    {
        UniqueFd owner(fd);
        EXPECT_EQ(owner.Release(), fd);
        // It now holds -1, so its destructor has nothing to close.
        EXPECT_EQ(owner.Get(), -1);
    }
    EXPECT_TRUE(IsOpen(fd));
    ::close(fd);
    ::close(writeEnd);
}

TEST(UniqueFd, ResetKeepsErrno) {
    UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(owner.Valid());
    // Set beforehand to show that closing leaves it alone, so a clean-up can run before the error
    // is reported.
    errno = ENOSPC;
    owner.Reset(-1);
    EXPECT_EQ(errno, ENOSPC);
}

TEST(UniqueFd, CloseReportsItsOutcome) {
    UniqueFd none;
    EXPECT_TRUE(none.Close());  // nothing held: nothing failed
    UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int fd = owner.Get();
    EXPECT_TRUE(owner.Close());
    EXPECT_FALSE(owner.Valid());
    EXPECT_FALSE(IsOpen(fd));
    // Nothing may be opened in between: the system could give out the same number again, and this
    // close would then succeed on it.
    UniqueFd stale(fd);  // already closed: the close fails and says so
    EXPECT_FALSE(stale.Close());
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace bx
