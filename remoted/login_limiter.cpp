#include "remoted/login_limiter.h"

#include <iterator>

namespace bx::remoted {

void LoginLimiter::Expire(Entry& entry, Clock::time_point now) {
    while (!entry.failures.empty() && now - entry.failures.front() >= FailedLoginWindow) entry.failures.pop_front();
}

bool LoginLimiter::Begin(uint32_t address) {
    std::unique_lock<std::mutex> guard(lock_);
    if (entries_.size() >= MaxTrackedAddresses && !entries_.contains(address)) {
        Clock::time_point now = now_();
        for (auto it = entries_.begin(); it != entries_.end();) {
            Expire(it->second, now);
            bool idle = it->second.failures.empty() && it->second.checking == 0;
            it = idle ? entries_.erase(it) : std::next(it);
        }
        // Still full of addresses that failed within the window: a new one is turned away.
        if (entries_.size() >= MaxTrackedAddresses) return false;
    }
    for (;;) {
        Entry& entry = entries_[address];
        Expire(entry, now_());
        size_t failures = entry.failures.size();
        if (failures >= static_cast<size_t>(MaxFailedLogins)) return false;
        if (failures + static_cast<size_t>(entry.checking) < static_cast<size_t>(MaxFailedLogins)) {
            ++entry.checking;
            return true;
        }
        // Every place is held by a check still running: it ends soon, one way or the other.
        finished_.wait(guard);
    }
}

void LoginLimiter::Finish(uint32_t address, bool right) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = entries_.find(address);
        if (it == entries_.end()) return;
        Entry& entry = it->second;
        if (entry.checking > 0) --entry.checking;
        if (!right) {
            Clock::time_point now = now_();
            if (!entry.failures.empty() && now < entry.failures.back()) now = entry.failures.back();
            entry.failures.push_back(now);
        }
        if (entry.failures.empty() && entry.checking == 0) entries_.erase(it);
    }
    finished_.notify_all();
}

}  // namespace bx::remoted
