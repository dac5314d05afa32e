#pragma once
// At most MaxFailedLogins failed logins per client address in any
// FailedLoginWindow. A password check reserves its place before it runs, so
// that parallel attempts cannot slip past the limit; a correct password
// gives the place back.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace bx::remoted {

inline constexpr int MaxFailedLogins = 5;
inline constexpr std::chrono::seconds FailedLoginWindow{60};
// Addresses remembered at once; the oldest are forgotten past this.
inline constexpr size_t MaxTrackedAddresses = 4096;

class LoginLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // The attempt's token when address may try a password now; the attempt
    // counts as failed until Succeeded is called with its token.
    std::optional<Clock::time_point> TryBegin(uint32_t address, Clock::time_point now = Clock::now());
    // The attempt of that token had the right password.
    void Succeeded(uint32_t address, Clock::time_point token);

private:
    void Expire(std::deque<Clock::time_point>& attempts, Clock::time_point now);

    std::mutex lock_;
    std::unordered_map<uint32_t, std::deque<Clock::time_point>> attempts_;
};

}  // namespace bx::remoted
