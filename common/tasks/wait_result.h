#pragma once
// How a wait with a limit ended: the semaphore's TimedWait and the waits on
// descriptors (common/net/wait_ready.h) answer alike.

namespace bx {

enum class WaitResult {
    Ready,     // signalled; for a descriptor: readable (bytes may wait even after a hang-up) or writable
    TimedOut,  // the limit or deadline passed first
    Error,     // descriptors only: the wait itself failed, or the descriptor is not open
    HungUp,    // descriptors only: the peer is gone or the descriptor holds an error, nothing
               // to read; the next read or write reports it
};

}  // namespace bx
