#include "common/tasks/semaphore.h"

#include <chrono>

namespace bx {

Semaphore::Semaphore(int32_t initial) : count_(initial) {}

Semaphore::~Semaphore() = default;

void Semaphore::Wait() {
    std::unique_lock<std::mutex> guard(mutex_);
    if (--count_ >= 0) return;
    Waiter self;
    queue_.push_back(&self);
    self.cv.wait(guard, [&] { return self.woken; });
}

WaitResult Semaphore::TimedWait(int32_t limitMs) {
    if (limitMs <= 0) limitMs = 1;
    std::unique_lock<std::mutex> guard(mutex_);
    if (--count_ >= 0) return WaitResult::Ready;
    Waiter self;
    auto it = queue_.insert(queue_.end(), &self);
    bool woken = self.cv.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return self.woken; });
    if (woken) return WaitResult::Ready;
    // Still queued under the lock: no Signal chose us, so give our place back.
    queue_.erase(it);
    ++count_;
    return WaitResult::TimedOut;
}

void Semaphore::Signal() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (++count_ > 0) return;
    Waiter* first = queue_.front();
    queue_.pop_front();
    first->woken = true;
    // Notify under the lock: the waiter's node lives on its stack and may
    // vanish as soon as it sees woken.
    first->cv.notify_one();
}

int32_t Semaphore::Count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
}

}  // namespace bx
