#pragma once
// At most MaxFailedLogins failed logins per client address in any
// FailedLoginWindow. A check in progress holds a place: while failures and
// checks in progress fill the limit, a further attempt from that address
// waits for one to finish (parallel guesses cannot slip past the limit,
// parallel right logins are only delayed); once the failures alone fill
// it, attempts are refused.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace bx::remoted {

inline constexpr int MaxFailedLogins = 5;
inline constexpr std::chrono::seconds FailedLoginWindow{60};
// Addresses remembered at once; those with nothing recent are forgotten past this.
inline constexpr size_t MaxTrackedAddresses = 4096;

class LoginLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit LoginLimiter(Now now = Clock::now) : now_(std::move(now)) {}

    // True when address may check a password now (waiting for a place when
    // needed); every true must be followed by one Finish.
    bool Begin(uint32_t address);
    // The check begun for address ended: right or wrong.
    void Finish(uint32_t address, bool right);

private:
    struct Entry {
        std::deque<Clock::time_point> failures;  // oldest first
        int checking = 0;
    };
    void Expire(Entry& entry, Clock::time_point now);

    Now now_;
    std::mutex lock_;
    std::condition_variable finished_;
    std::unordered_map<uint32_t, Entry> entries_;
};

}  // namespace bx::remoted
