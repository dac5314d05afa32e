#pragma once
// Counting semaphore whose waiters are released in the order in which they
// began to wait. A signal that meets a TimedWait waiter just as its limit
// passes is never lost: either that waiter takes it or the count keeps it.
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

#include "common/tasks/wait_result.h"

namespace bx {

class Semaphore {
public:
    explicit Semaphore(int32_t initial = 0);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    ~Semaphore();

    void Wait();
    // Ready when signalled, else TimedOut; a limit of 0 or less is taken as 1 ms.
    WaitResult TimedWait(int32_t limitMs);
    void Signal();

    // Signals that can be taken without waiting, or minus the waiters.
    int32_t Count() const;

private:
    struct Waiter {
        bool woken = false;
        std::condition_variable cv;
    };
    mutable std::mutex mutex_;
    int32_t count_;
    std::list<Waiter*> queue_;
};

}  // namespace bx
