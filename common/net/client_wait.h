#pragma once
#include <cstdint>

// A thread that is about to wait for its client (bytes to read, room to
// write) says so, and again when it goes on. A pool that bounds the threads
// at work hangs its bookkeeping here: a thread that only waits for a slow
// client then keeps no other client's work waiting. Threads without hooks
// (tests, tools) wait as before.
namespace bx {

struct ClientWaitHooks {
    void (*waiting)();  // before the wait
    void (*resumed)();  // after it; must not block
};

// For the calling thread; nullptr: none.
void SetClientWaitHooks(const ClientWaitHooks* hooks);

// The hooks around one wait; a scope within another runs none.
class ClientWait {
public:
    ClientWait();
    ~ClientWait();
    ClientWait(const ClientWait&) = delete;
    ClientWait& operator=(const ClientWait&) = delete;

private:
    const ClientWaitHooks* hooks_;
};

// A stream's wait for input from its client: bytes already there (or the
// end) cost one look and no hooks; otherwise, unless mayWait is false, a
// wait between the hooks until deadlineMs (MonotonicMs time; NoDeadline of
// common/net/wait_ready.h for none). >0 ready (the read reports an end),
// 0 time-out, -1 failure.
int WaitClientReadable(int socket, bool mayWait, int64_t deadlineMs);

}  // namespace bx
