/*
 * Rations password checks: CheckQueue decides which may start, and LoginLimiter makes session
 * threads sleep until theirs is chosen. Arrive queues a ticket, Start moves it to the running
 * checks and holds a token of its group and of the service, and Finish lets go of both or spends
 * them. CheckQueue has no lock of its own and relies on LoginLimiter's. Whichever thread calls
 * Start may start another thread's ticket, which is then handed over through started_.
 */
#include "remoted/login_limiter.h"

#include <algorithm>
#include <cmath>

namespace bx::remoted {
namespace {

// Never the group of a real address: it has no family.
const PeerAddress OverflowGroup{};
// Below this, a group's past failures no longer matter and it may be forgotten.
constexpr double ForgottenFailures = 0.5;

}  // namespace

PeerAddress LoginGroupOf(const PeerAddress& address) { return address.Network(LoginGroupIPv4Bits, LoginGroupIPv6Bits); }

// Brings a bucket up to now, keeping fractions: at one token per 12 s, 3 s add 0.25, up to
// capacity. Failures shrink by a factor of e per failureMemory, so with 10 minutes a single
// failure weighs about 0.37 after that time.
void CheckQueue::Refill(Bucket& bucket, int capacity, Clock::duration refill, Clock::time_point now) const {
    if (now <= bucket.updated) return;
    std::chrono::duration<double> elapsed = now - bucket.updated;
    bucket.tokens = std::min<double>(capacity, bucket.tokens + elapsed / std::chrono::duration<double>(refill));
    bucket.failures *= std::exp(-(elapsed / std::chrono::duration<double>(budget_.failureMemory)));
    bucket.updated = now;
}

std::optional<CheckQueue::Clock::time_point> CheckQueue::FreeAt(const Bucket& bucket, int capacity,
                                                                Clock::duration refill) const {
    // With 1.5 tokens and one check running, 0.5 is missing, which at 12 s a token means 6 s after
    // the last update.
    double missing = bucket.checking + 1 - bucket.tokens;
    if (missing <= 0) return bucket.updated;
    // Tokens never rise above capacity, so with 5 of 5 held no amount of waiting yields a sixth.
    if (bucket.checking + 1 > capacity) return std::nullopt;  // only a finishing check frees one
    auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(refill) * missing);
    // The cast rounds down; the extra tick keeps a sleeper from waking just before the token is
    // whole.
    return bucket.updated + wait + Clock::duration(1);
}

// Once the table is full, unknown groups share one bucket while known ones keep their own. That
// shared entry can take the table one past MaxTrackedGroups.
PeerAddress CheckQueue::Tracked(const PeerAddress& group) const {
    return groups_.size() >= MaxTrackedGroups && !groups_.contains(group) ? OverflowGroup : group;
}

void CheckQueue::Forget(Clock::time_point now) {
    for (auto it = groups_.begin(); it != groups_.end();) {
        Refill(it->second, budget_.groupTokens, budget_.groupRefill, now);
        const PeerAddress& group = it->first;
        bool waiting =
            std::any_of(waiting_.begin(), waiting_.end(), [&group](const Waiter& w) { return w.group == group; });
        // Such a group hardly differs from a new one, so dropping it gives no budget away. Groups
        // with waiting or running checks stay, because Finish needs their bucket. With the default
        // memory a single failure falls below 0.5 after about 7 minutes.
        bool idle = !waiting && it->second.checking == 0 && it->second.tokens >= budget_.groupTokens &&
                    it->second.failures < ForgottenFailures;
        it = idle ? groups_.erase(it) : std::next(it);
    }
}

CheckQueue::Bucket& CheckQueue::GroupBucket(const PeerAddress& group, Clock::time_point now) {
    auto it = groups_.find(group);
    if (it == groups_.end()) it = groups_.emplace(group, Bucket{double(budget_.groupTokens), 0, now, 0}).first;
    Refill(it->second, budget_.groupTokens, budget_.groupRefill, now);
    return it->second;
}

CheckQueue::Ticket CheckQueue::Arrive(const PeerAddress& arriving, Clock::time_point now) {
    // The sweep goes through the whole table, so it runs only when a new group finds it full.
    if (groups_.size() >= MaxTrackedGroups && !groups_.contains(arriving)) Forget(now);
    const PeerAddress group = Tracked(arriving);
    GroupBucket(group, now);
    // Appending keeps arrival order, which Start relies on to break ties.
    waiting_.push_back({group, next_});
    return next_++;
}

std::vector<CheckQueue::Ticket> CheckQueue::Start(Clock::time_point now) {
    // The service bucket starts full at the first time it is told, as the constructor knows no
    // time.
    if (!serviceStarted_) {
        service_ = Bucket{double(budget_.serviceTokens), 0, now, 0};
        serviceStarted_ = true;
    }
    Refill(service_, budget_.serviceTokens, budget_.serviceRefill, now);
    std::vector<Ticket> started;
    // Each round starts one check and then chooses again, since the tokens just taken can rule out
    // the next waiter.
    while (!waiting_.empty() && service_.Free() >= 1) {
        // The waiter whose group failed least of late; the earliest among equals.
        auto best = waiting_.end();
        double bestFailures = 0;
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            const Bucket& group = GroupBucket(it->group, now);
            // A group without a free token is passed over and does not hold up those behind it.
            // The strict comparison keeps the earlier of two equals: waiters with 2, 0 and 0
            // failures start as second, third, first if tokens allow.
            if (group.Free() >= 1 && (best == waiting_.end() || group.failures < bestFailures)) {
                best = it;
                bestFailures = group.failures;
            }
        }
        if (best == waiting_.end()) break;
        ++GroupBucket(best->group, now).checking;
        ++service_.checking;
        running_.emplace(best->ticket, best->group);
        started.push_back(best->ticket);
        waiting_.erase(best);
    }
    return started;
}

void CheckQueue::Finish(Ticket ticket, bool right, Clock::time_point now) {
    auto run = running_.find(ticket);
    if (run == running_.end()) return;
    auto it = groups_.find(run->second);
    running_.erase(run);
    if (it == groups_.end()) return;  // cannot be: a group with a running check is kept
    Bucket& bucket = it->second;
    // Refill must come before the spending. A full bucket of 5 left alone for 12 s ends at 4 this
    // way; spending first would let the refill bring it straight back to 5.
    Refill(bucket, budget_.groupTokens, budget_.groupRefill, now);
    Refill(service_, budget_.serviceTokens, budget_.serviceRefill, now);
    --bucket.checking;
    --service_.checking;
    // A right password only drops its hold, which frees the token again. A wrong one lowers tokens
    // and checking together, so Free stays as it was during the check.
    if (!right) {
        bucket.tokens -= 1;
        bucket.failures += 1;
        service_.tokens -= 1;
    }
}

std::optional<CheckQueue::Clock::time_point> CheckQueue::NextStart(Clock::time_point now) const {
    if (waiting_.empty()) return std::nullopt;
    // Works on copies, so asking for the time changes no bucket.
    Bucket service = service_;
    if (serviceStarted_) Refill(service, budget_.serviceTokens, budget_.serviceRefill, now);
    auto serviceAt = serviceStarted_ ? FreeAt(service, budget_.serviceTokens, budget_.serviceRefill) : now;
    if (!serviceAt) return std::nullopt;
    std::optional<Clock::time_point> earliest;
    for (const Waiter& w : waiting_) {
        auto it = groups_.find(w.group);
        if (it == groups_.end()) return now;
        Bucket bucket = it->second;
        Refill(bucket, budget_.groupTokens, budget_.groupRefill, now);
        auto groupAt = FreeAt(bucket, budget_.groupTokens, budget_.groupRefill);
        if (!groupAt) continue;
        // Both tokens are needed, so the later time counts: service in 1 s and group in 6 s gives
        // 6 s. The earliest such time over all waiters is returned.
        auto at = std::max({*serviceAt, *groupAt, now});
        if (!earliest || at < *earliest) earliest = at;
    }
    return earliest;
}

CheckQueue::Ticket LoginLimiter::Begin(const PeerAddress& address) {
    std::unique_lock<std::mutex> guard(lock_);
    CheckQueue::Ticket ticket = queue_.Arrive(LoginGroupOf(address), now_());
    for (;;) {
        auto started = queue_.Start(now_());
        bool mine = false;
        for (CheckQueue::Ticket t : started) {
            if (t == ticket)
                mine = true;
            else
                started_.insert(t);
        }
        // Another thread's Start may have picked this ticket earlier and left it in started_;
        // taking it out makes the hand-over happen once.
        if (!mine) mine = started_.erase(ticket) > 0;
        if (started.size() > (mine ? 1u : 0u)) changed_.notify_all();  // others may go too
        if (mine) return ticket;
        auto now = now_();
        auto next = queue_.NextStart(now);
        // The wait gives up the lock, and any wake-up, even a spurious one, goes round the loop
        // and asks Start again. With no next time, only a Finish or a hand-over can help, so the
        // wait has no limit.
        if (next)
            changed_.wait_for(guard, *next - now);
        else
            changed_.wait(guard);
    }
}

void LoginLimiter::Finish(CheckQueue::Ticket ticket, bool right) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.Finish(ticket, right, now_());
    }
    // Called after the lock is released, so woken threads can take it at once. The first to get it
    // starts whatever the finished check made room for.
    changed_.notify_all();
}

}  // namespace bx::remoted
