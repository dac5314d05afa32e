#include "common/net/wait_ready.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace bx {

namespace {

// Descriptors one wait takes without allocating.
constexpr size_t InlineEntries = 4;

short EventsOf(Readiness want) { return want == Readiness::Readable ? POLLIN : POLLOUT; }

WaitResult ResultOf(short revents, Readiness want) {
    if (revents & POLLNVAL) return WaitResult::Error;
    // Bytes that arrived before a hang-up can still be read; nothing can be
    // written to a peer that is gone, though the kernel calls it writable.
    if (want == Readiness::Readable && (revents & POLLIN)) return WaitResult::Ready;
    if (revents & (POLLHUP | POLLERR)) return WaitResult::HungUp;
    if (revents & EventsOf(want)) return WaitResult::Ready;
    return WaitResult::TimedOut;
}

int PollLimit(int64_t deadlineMs) {
    if (deadlineMs == NoDeadline) return -1;
    int64_t left = std::max<int64_t>(deadlineMs - MonotonicMs(), 0);
    return static_cast<int>(std::min<int64_t>(left, INT_MAX));
}

WaitResult Wait(pollfd* fds, std::span<WaitEntry> entries, int64_t deadlineMs) {
    for (size_t i = 0; i < entries.size(); ++i) {
        fds[i] = pollfd{entries[i].fd, EventsOf(entries[i].want), 0};
        entries[i].result = WaitResult::TimedOut;
    }
    for (;;) {
        int limit = PollLimit(deadlineMs);
        int ready = ::poll(fds, entries.size(), limit);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return WaitResult::Error;
        if (ready > 0) break;
        // poll may wake a little early; only a wait that ended at the deadline counts.
        if (limit == 0) return WaitResult::TimedOut;
    }
    for (size_t i = 0; i < entries.size(); ++i) entries[i].result = ResultOf(fds[i].revents, entries[i].want);
    return WaitResult::Ready;
}

}  // namespace

int64_t MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

WaitResult WaitUntilReady(int fd, Readiness want, int64_t deadlineMs) {
    WaitEntry entry{fd, want};
    WaitResult result = WaitUntilAnyReady(std::span<WaitEntry>(&entry, 1), deadlineMs);
    return result == WaitResult::Ready ? entry.result : result;
}

WaitResult WaitUntilAnyReady(std::span<WaitEntry> entries, int64_t deadlineMs) {
    if (entries.size() <= InlineEntries) {
        pollfd fds[InlineEntries];
        return Wait(fds, entries, deadlineMs);
    }
    std::vector<pollfd> fds(entries.size());
    return Wait(fds.data(), entries, deadlineMs);
}

}  // namespace bx
