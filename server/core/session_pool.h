#pragma once
// The threads that serve sessions: at most SessionThreadsMax at work at a
// time, and work that finds them all busy waits in a queue, first in, first
// out. A connection waiting for its request holds none of them (it waits in
// the connection loop), and a thread waiting for its client in the middle of
// a request (a body that trickles, a download read slowly) does not count,
// so the bound is met only by requests that work: programs, pages, disks.
#include <cstddef>

namespace bx {

// Enough for as many CGI programs and slow downloads at once as a server
// of this kind meets, few enough that their stacks stay a small part of the
// process: a connection waiting for its head holds no thread at all.
inline constexpr size_t SessionThreadsMax = 256;

class PooledWork {
public:
    virtual ~PooledWork() = default;
    virtual void Run() = 0;
};

// Runs work on a pool thread, now or when one is free. False only when no
// thread runs and none could be started (work was not taken).
bool RunOnPool(PooledWork* work);

// Pool threads running now (at work, waiting for a client, or lingering).
size_t PoolThreadCount();
// Of those, the ones at work: what the bound counts.
size_t PoolWorkingCount();

}  // namespace bx
