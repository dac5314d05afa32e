#pragma once
// Waiting for a descriptor to become readable or writable, up to a deadline
// on the monotonic clock. Signals do not cut the wait short.
#include <cstdint>
#include <span>

#include "common/tasks/wait_result.h"

namespace bx {

// Milliseconds of CLOCK_MONOTONIC (the clock of std::chrono::steady_clock).
int64_t MonotonicMs();
// A deadline that never comes: the wait has no limit.
inline constexpr int64_t NoDeadline = INT64_MAX;

enum class Readiness { Readable, Writable };

// Returns at once with what is there when the deadline has already passed.
WaitResult WaitUntilReady(int fd, Readiness want, int64_t deadlineMs);

struct WaitEntry {
    int fd;
    Readiness want;
    WaitResult result = WaitResult::TimedOut;  // set by the wait
};

// Waits until at least one entry is ready or hung up (each entry's result
// says which), the deadline passes (TimedOut) or the wait fails (Error).
WaitResult WaitUntilAnyReady(std::span<WaitEntry> entries, int64_t deadlineMs);

}  // namespace bx
