#pragma once
// A budget for password checks. A failed check spends a token of its
// address group (an IPv4 /24 or an IPv6 /64, so that one network cannot
// multiply its guesses by its addresses) and one of the whole service; tokens come back
// at a steady rate. A check starts only when its group and the service
// each have a token that no check in progress holds; otherwise it waits,
// and is never refused: a right password only waits, and costs nothing.
// Waiting checks start by their group's recent failures, fewest first,
// then in arrival order, so a group that is not guessing goes before every
// group that is, and logs in within one service token's interval in a storm.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "common/net/peer_address.h"

namespace bx::remoted {

struct LoginBudget {
    using Duration = std::chrono::steady_clock::duration;
    // Failed checks a group may make at once, and how often one comes back: 5 a minute.
    int groupTokens = 5;
    Duration groupRefill = std::chrono::seconds(12);
    // The same for the whole service: 30 a minute, 43,200 a day at most.
    int serviceTokens = 5;
    Duration serviceRefill = std::chrono::seconds(2);
    // How long a group's failures weigh on its place in the queue (they fade exponentially).
    Duration failureMemory = std::chrono::minutes(10);
};

// Groups remembered at once; beyond this, new groups share one entry.
inline constexpr size_t MaxTrackedGroups = 4096;

// How many leading bits of an address make its group.
inline constexpr unsigned LoginGroupIPv4Bits = 24;
inline constexpr unsigned LoginGroupIPv6Bits = 64;

// The group of an address: its IPv4 /24 or its IPv6 /64.
PeerAddress LoginGroupOf(const PeerAddress& address);

// The budget's bookkeeping without threads or clocks: every call is told
// the time, so that tests can step through minutes at once.
class CheckQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Ticket = uint64_t;

    explicit CheckQueue(LoginBudget budget = {}) : budget_(budget) {}

    // A check from group asks to start.
    Ticket Arrive(const PeerAddress& group, Clock::time_point now);
    // Starts every waiting check that may start now; returns their tickets.
    std::vector<Ticket> Start(Clock::time_point now);
    // A started check ended: a wrong password spends the tokens.
    void Finish(Ticket ticket, bool right, Clock::time_point now);
    // When a waiting check could start at the earliest if no check finished;
    // nullopt when none waits or only a finishing check can let one start.
    std::optional<Clock::time_point> NextStart(Clock::time_point now) const;
    size_t Waiting() const { return waiting_.size(); }
    size_t TrackedGroups() const { return groups_.size(); }

private:
    struct Bucket {
        double tokens = 0;
        int checking = 0;
        Clock::time_point updated{};
        double failures = 0;  // recent ones, fading
        double Free() const { return tokens - checking; }
    };
    struct Waiter {
        PeerAddress group;
        Ticket ticket;
    };
    void Refill(Bucket& bucket, int capacity, Clock::duration refill, Clock::time_point now) const;
    Bucket& GroupBucket(const PeerAddress& group, Clock::time_point now);
    // When bucket gets one free token, without finishes.
    std::optional<Clock::time_point> FreeAt(const Bucket& bucket, int capacity, Clock::duration refill) const;
    PeerAddress Tracked(const PeerAddress& group) const;
    void Forget(Clock::time_point now);

    LoginBudget budget_;
    Bucket service_{};
    bool serviceStarted_ = false;
    std::unordered_map<PeerAddress, Bucket, PeerAddressHash> groups_;
    std::vector<Waiter> waiting_;                   // in arrival order
    std::unordered_map<Ticket, PeerAddress> running_;  // started checks and their groups
    Ticket next_ = 1;
};

// The queue for the service's session threads: Begin blocks until the check may start.
class LoginLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit LoginLimiter(LoginBudget budget = {}, Now now = Clock::now) : queue_(budget), now_(std::move(now)) {}

    // Waits until a check from address may start; every Begin is followed
    // by one Finish of the ticket it returned.
    CheckQueue::Ticket Begin(const PeerAddress& address);
    void Finish(CheckQueue::Ticket ticket, bool right);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    CheckQueue queue_;
    std::set<CheckQueue::Ticket> started_;
    Now now_;
};

}  // namespace bx::remoted
