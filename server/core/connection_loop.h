#pragma once
// Connections that wait for a request wait in epoll loops (one per CPU
// the process may run on) instead of each holding a thread: a parked
// connection costs a table entry and its socket, and stays on one loop
// while its descriptor is registered. When its socket becomes readable (or writable, while the owner
// has output waiting) the owner may take the bytes there, and write, without
// blocking and ask to go on waiting; when it asks to be woken, or its
// deadline passes, the loop wakes it once, and the owner carries on on a
// thread of its own.
#include <cstddef>
#include <cstdint>

namespace bx {

class ParkedConnection {
public:
    virtual ~ParkedConnection() = default;
    // Runs on the loop thread when the socket is readable (bytes, the
    // client's close, or a cancel by a time-out or a stop); must never
    // block. True: wake the owner now. False: wait on, until deadlineMs
    // (MonotonicMs() time, 0: none; set here).
    virtual bool Readable(int64_t& deadlineMs) {
        (void)deadlineMs;
        return true;
    }
    // Runs on the loop thread: must hand the work on, never block.
    virtual void Wake() = 0;
    // Asked on the loop thread after Readable: true while output waits for
    // the socket, which then counts as ready once it is writable (and no
    // longer when bytes arrive).
    virtual bool Writing() const { return false; }
    // Asked on the loop thread after Readable: true when the owner stopped
    // before the socket was full (its turn was over): Readable runs again
    // in the loop's next round, with no readiness to wait for.
    virtual bool MoreNow() const { return false; }
};

// Starts the loops' threads (idempotent); false when none could start.
bool StartConnectionLoop();

// Waits for socket to become readable, or until deadlineMs (MonotonicMs()
// time, 0: none), then calls owner->Wake() once. owner stays valid until
// then. registered tells whether the socket was parked before (kept by the
// caller, set here). False when the loop cannot take it: the caller goes on
// as if it had been woken. readyNow: the owner has bytes in hand already;
// the loop calls Readable as soon as it can, as if the socket were readable.
bool ParkConnection(int socket, ParkedConnection* owner, int64_t deadlineMs, bool& registered,
                    bool readyNow = false);

// How many connections wait in the loops now.
size_t ParkedCount();

// Accepts on the loops' threads: every loop waits on the listening sockets
// too, and whichever is woken takes what waits there.
class ConnectionAcceptor {
public:
    virtual ~ConnectionAcceptor() = default;
    // Runs on a loop thread when connections wait on listeners[index]; takes
    // them without blocking. Returns 0, or for how many ms this loop leaves
    // the socket alone (out of descriptors: no spinning on it).
    virtual uint32_t Accept(int index, int listenSocket) = 0;
};

// The loops begin to wait on the listening sockets (-1 entries skipped);
// false (none taken) when the loops are not running or a socket cannot be
// watched: the caller accepts by itself. acceptor stays valid until
// StopAccepting returns.
bool StartAccepting(const int* listenSockets, int count, ConnectionAcceptor* acceptor);
// After it returns no loop accepts, nor is within Accept.
void StopAccepting();

}  // namespace bx
