#include "remoted/login_limiter.h"

#include <algorithm>
#include <iterator>

namespace bx::remoted {

void LoginLimiter::Expire(std::deque<Clock::time_point>& attempts, Clock::time_point now) {
    while (!attempts.empty() && now - attempts.front() >= FailedLoginWindow) attempts.pop_front();
}

std::optional<LoginLimiter::Clock::time_point> LoginLimiter::TryBegin(uint32_t address, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(lock_);
    if (attempts_.size() >= MaxTrackedAddresses && !attempts_.contains(address)) {
        for (auto it = attempts_.begin(); it != attempts_.end();) {
            Expire(it->second, now);
            it = it->second.empty() ? attempts_.erase(it) : std::next(it);
        }
        // Still full of addresses that failed within the window: a new one waits.
        if (attempts_.size() >= MaxTrackedAddresses) return std::nullopt;
    }
    auto& attempts = attempts_[address];
    Expire(attempts, now);
    if (attempts.size() >= static_cast<size_t>(MaxFailedLogins)) return std::nullopt;
    // Kept in order, so that the oldest expires first.
    if (!attempts.empty() && now < attempts.back()) now = attempts.back();
    attempts.push_back(now);
    return now;
}

void LoginLimiter::Succeeded(uint32_t address, Clock::time_point token) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = attempts_.find(address);
    if (it == attempts_.end()) return;
    auto& attempts = it->second;
    auto found = std::find(attempts.begin(), attempts.end(), token);
    if (found != attempts.end()) attempts.erase(found);
    if (attempts.empty()) attempts_.erase(it);
}

}  // namespace bx::remoted
