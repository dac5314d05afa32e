/*
 * Checks how failed logins are slowed down, per network and for the whole service. CheckQueue is
 * given the time with each call, so most tests run minutes of simulated time at once: Arrive
 * queues a check, Start returns the tickets that may run, and Finish says whether the password was
 * right. A running check holds a token, which a right password gives back and a wrong one spends
 * until it refills. LoginLimiter is tested with real threads and short real times, as its Begin
 * blocks until the check may start.
 */
#include "remoted/login_limiter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <thread>

namespace bx::remoted {
namespace {

using Clock = CheckQueue::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

PeerAddress Address(const char* text) { return PeerAddress::FromText(text).value(); }

// A made-up group by number.
PeerAddress Group(uint32_t n) { return PeerAddress::FromIPv4(htonl(n)); }

TEST(LoginGroup, IPv4AddressesGroupedByTheirSlash24) {
    EXPECT_EQ(LoginGroupOf(Address("127.0.0.1")), LoginGroupOf(Address("127.0.0.200")));
    EXPECT_EQ(LoginGroupOf(Address("192.0.2.7")), LoginGroupOf(Address("192.0.2.0")));
    EXPECT_NE(LoginGroupOf(Address("127.0.0.1")), LoginGroupOf(Address("127.0.1.1")));
    EXPECT_NE(LoginGroupOf(Address("10.1.2.3")), LoginGroupOf(Address("11.1.2.3")));
}

TEST(LoginGroup, IPv6AddressesGroupedByTheirSlash64) {
    EXPECT_EQ(LoginGroupOf(Address("2001:db8:1:2::1")), LoginGroupOf(Address("2001:db8:1:2:ffff:ffff:ffff:ffff")));
    EXPECT_EQ(LoginGroupOf(Address("::1")), LoginGroupOf(Address("::2")));
    EXPECT_NE(LoginGroupOf(Address("2001:db8:1:2::1")), LoginGroupOf(Address("2001:db8:1:3::1")));
    EXPECT_NE(LoginGroupOf(Address("2001:db8::")), LoginGroupOf(Address("32.1.13.0")));
    EXPECT_EQ(LoginGroupOf(Address("::ffff:127.0.0.1")), LoginGroupOf(Address("127.0.0.9")));  // as IPv4
}

// Drives a CheckQueue through simulated time: attackers keep a number of
// wrong checks waiting from each of their groups; each check takes a
// moment and is wrong.
class Storm {
public:
    explicit Storm(CheckQueue& queue) : queue_(queue) {}

    // Puts the first checks in the queue; RunUntil replaces each one that finishes, which keeps
    // the number from this group constant.
    void Attack(const PeerAddress& group, int waiting) {
        for (int i = 0; i < waiting; ++i) Arrive(group);
        attackers_.push_back({group, waiting});
    }
    // Remembers the group of the ticket, which RunUntil needs to tell whose check has finished.
    CheckQueue::Ticket Arrive(const PeerAddress& group) {
        CheckQueue::Ticket t = queue_.Arrive(group, now);
        groupOf_[t] = group;
        return t;
    }
    // Runs until `until`; returns the start time of each ticket started.
    void RunUntil(Clock::time_point until, milliseconds checkTime = milliseconds(100)) {
        while (now < until) {
            for (CheckQueue::Ticket t : queue_.Start(now)) {
                started[t] = now;
                running_.push_back({t, now + checkTime});
            }
            // Looking at the front alone is enough because the checks take equally long and so
            // finish in the order they started.
            while (!running_.empty() && running_.front().second <= now) {
                CheckQueue::Ticket t = running_.front().first;
                running_.pop_front();
                bool right = rightTickets.count(t) > 0;
                queue_.Finish(t, right, now);
                if (!right) failures.push_back(now);
                for (const auto& [group, waiting] : attackers_)
                    if (group == groupOf_[t]) Arrive(group);  // the attacker tries again at once
            }
            // Time moves in steps of 50 ms, so a check of 100 ms finishes two steps after its
            // start.
            now += milliseconds(50);
        }
    }

    Clock::time_point now{};
    std::map<CheckQueue::Ticket, Clock::time_point> started;
    // A ticket must be entered here before its check finishes, or it counts as wrong.
    std::set<CheckQueue::Ticket> rightTickets;
    // In ascending order, since now only moves forward; MostFailuresInAMinute relies on that for
    // its binary search.
    std::vector<Clock::time_point> failures;

private:
    CheckQueue& queue_;
    std::vector<std::pair<PeerAddress, int>> attackers_;
    std::map<CheckQueue::Ticket, PeerAddress> groupOf_;
    std::deque<std::pair<CheckQueue::Ticket, Clock::time_point>> running_;
};

// Opens a window of 60 seconds at each failure and takes the fullest. The end is excluded:
// failures at 0, 12 and 60 seconds give 2, not 3.
int MostFailuresInAMinute(const std::vector<Clock::time_point>& failures) {
    int most = 0;
    for (size_t i = 0; i < failures.size(); ++i) {
        auto end = std::lower_bound(failures.begin() + i, failures.end(), failures[i] + seconds(60));
        most = std::max(most, static_cast<int>(end - (failures.begin() + i)));
    }
    return most;
}

TEST(CheckQueue, AStormFromManyNetworksGetsThirtyFailuresAMinute) {
    CheckQueue queue;
    Storm storm(queue);
    // The shift leaves the last byte zero, so each g is a /24 of its own: 3 becomes 0.0.3.0. At
    // five failures a minute, 24 networks could make 120, so the service's budget is what holds
    // them to 30.
    for (uint32_t g = 1; g <= 24; ++g) storm.Attack(Group(g << 8), 4);
    storm.RunUntil(Clock::time_point{} + std::chrono::minutes(10));
    LoginBudget budget;
    const int perMinute = static_cast<int>(seconds(60) / budget.serviceRefill);
    EXPECT_EQ(perMinute, 30);
    // A full stock of tokens at the start may come on top of the refill. Over ten minutes that
    // allows 300 failures plus the stock, and at least 298 must happen.
    EXPECT_LE(MostFailuresInAMinute(storm.failures), perMinute + budget.serviceTokens);
    EXPECT_LE(static_cast<int>(storm.failures.size()), 10 * perMinute + budget.serviceTokens);
    EXPECT_GE(static_cast<int>(storm.failures.size()), 10 * perMinute - 2) << "waiting checks are delayed, not lost";
}

TEST(CheckQueue, OneNetworkGetsFiveFailuresAMinute) {
    CheckQueue queue;
    Storm storm(queue);
    // Five a minute is far below the service's thirty, so the network's own budget decides here.
    storm.Attack(Group(7 << 8), 4);
    storm.RunUntil(Clock::time_point{} + std::chrono::minutes(10));
    LoginBudget budget;
    EXPECT_LE(MostFailuresInAMinute(storm.failures), 5 + budget.groupTokens);
    EXPECT_LE(static_cast<int>(storm.failures.size()), 10 * 5 + budget.groupTokens);
    EXPECT_GE(static_cast<int>(storm.failures.size()), 10 * 5 - 1);
}

TEST(CheckQueue, ARightPasswordFromAQuietNetworkStartsWithinTwoSecondsOfAStorm) {
    CheckQueue queue;
    Storm storm(queue);
    for (uint32_t g = 1; g <= 24; ++g) storm.Attack(Group(g << 8), 4);
    storm.RunUntil(Clock::time_point{} + seconds(90));
    // Arrivals at several moments of the service token's cycle.
    for (int offset = 0; offset < 2000; offset += 250) {
        // Tries eight offsets from 0 to 1750 ms, which spreads the arrivals over the two seconds
        // between service tokens. The earlier right passwords cost their network nothing, so it is
        // still quiet each time.
        storm.RunUntil(storm.now + milliseconds(offset));
        auto arrived = storm.now;
        CheckQueue::Ticket mine = storm.Arrive(Group(1000 << 8));
        storm.rightTickets.insert(mine);
        storm.RunUntil(storm.now + seconds(5));
        // Must stop the test on failure, as started[mine] below would otherwise insert a zero
        // time.
        ASSERT_TRUE(storm.started.contains(mine)) << offset;
        EXPECT_LE(storm.started[mine] - arrived, milliseconds(2100)) << offset;
    }
}

TEST(CheckQueue, RightPasswordsCostNothingAndAreNeverTurnedAway) {
    CheckQueue queue;
    Clock::time_point now{};
    const PeerAddress group = Group(5 << 8);
    // The time stands still, so no refill can explain why all hundred start at once.
    for (int i = 0; i < 100; ++i) {
        CheckQueue::Ticket t = queue.Arrive(group, now);
        auto started = queue.Start(now);
        ASSERT_EQ(started, std::vector<CheckQueue::Ticket>{t}) << i;
        queue.Finish(t, true, now);
    }
    // Five wrong ones spend the group's tokens; the sixth check waits, however right it is.
    for (int i = 0; i < 5; ++i) {
        CheckQueue::Ticket t = queue.Arrive(group, now);
        ASSERT_EQ(queue.Start(now).size(), 1u);
        queue.Finish(t, false, now);
    }
    CheckQueue::Ticket sixth = queue.Arrive(group, now);
    EXPECT_TRUE(queue.Start(now).empty());
    auto next = queue.NextStart(now);
    ASSERT_TRUE(next.has_value());
    // The extra millisecond leaves room for rounding.
    EXPECT_LE(*next - now, LoginBudget{}.groupRefill + milliseconds(1));
    EXPECT_EQ(queue.Start(*next), std::vector<CheckQueue::Ticket>{sixth}) << "delayed, not refused";
    queue.Finish(sixth, true, *next);
    // Another network was never held back.
    CheckQueue::Ticket other = queue.Arrive(Group(6 << 8), now);
    EXPECT_EQ(queue.Start(*next), std::vector<CheckQueue::Ticket>{other});
}

TEST(CheckQueue, ChecksInProgressHoldTheirTokens) {
    CheckQueue queue;
    Clock::time_point now{};
    const PeerAddress group = Group(9 << 8);
    std::vector<CheckQueue::Ticket> running;
    for (int i = 0; i < 5; ++i) running.push_back(queue.Arrive(group, now));
    EXPECT_EQ(queue.Start(now).size(), 5u);
    CheckQueue::Ticket sixth = queue.Arrive(group, now);
    EXPECT_TRUE(queue.Start(now).empty()) << "parallel guesses cannot pass the budget";
    // With all five tokens held by running checks nothing is refilling, so there is no time to
    // name.
    EXPECT_FALSE(queue.NextStart(now).has_value()) << "only a finishing check frees a token";
    queue.Finish(running[0], true, now);
    EXPECT_EQ(queue.Start(now), std::vector<CheckQueue::Ticket>{sixth}) << "a right password hands its token on";
    // Four wrong checks and the wrong sixth spend all five tokens, so one more has to wait.
    for (size_t i = 1; i < running.size(); ++i) queue.Finish(running[i], false, now);
    queue.Finish(sixth, false, now);
    queue.Arrive(group, now);
    EXPECT_TRUE(queue.Start(now).empty());
}

TEST(CheckQueue, ManyNetworksStayBounded) {
    // Refilling a service token every microsecond takes the service's budget out of play; only the
    // networks' budgets can hold a check back.
    CheckQueue queue(LoginBudget{5, seconds(12), 5, std::chrono::microseconds(1), std::chrono::minutes(10)});
    Clock::time_point now{};
    for (uint32_t g = 0; g < MaxTrackedGroups + 100; ++g) {
        queue.Arrive(Group(g << 8), now);
        for (CheckQueue::Ticket s : queue.Start(now)) queue.Finish(s, false, now);
        now += milliseconds(1);
    }
    // The one extra entry is the budget shared by the networks past the bound.
    EXPECT_LE(queue.TrackedGroups(), MaxTrackedGroups + 1);
    EXPECT_GT(queue.Waiting(), 0u) << "the networks past the bound share one budget";
    // A token every 12 seconds makes 300 in an hour, enough for the hundred or so networks that
    // share one budget.
    for (auto end = now + std::chrono::minutes(60); now < end; now += seconds(1))
        for (CheckQueue::Ticket s : queue.Start(now)) queue.Finish(s, false, now);
    EXPECT_EQ(queue.Waiting(), 0u) << "and still get their checks";
    queue.Arrive(Group(1), now);
    EXPECT_EQ(queue.Start(now).size(), 1u);
    EXPECT_LE(queue.TrackedGroups(), 2u) << "networks whose failures have faded are forgotten";
}

TEST(LoginLimiter, ABlockedCheckStartsWhenATokenComesBack) {
    struct Case {
        const char* failing;
        const char* sameNetwork;
        const char* otherNetwork;
    } cases[] = {
        {"127.0.0.1", "127.0.0.9", "127.0.1.1"},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", "2001:db8:1:3::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // One token per network, back after 300 ms, while the service has plenty; the wrong check
        // below spends it.
        LoginBudget fast{1, milliseconds(300), 5, milliseconds(10), seconds(60)};
        LoginLimiter limiter(fast);
        limiter.Finish(limiter.Begin(Address(c.failing)), false);
        // Taken after the failure, when the refill is already under way, so the test asks for 250
        // ms and not the full 300.
        auto start = Clock::now();
        std::atomic<bool> done{false};
        std::thread second([&] {
            limiter.Finish(limiter.Begin(Address(c.sameNetwork)), true);
            done = true;
        });
        limiter.Finish(limiter.Begin(Address(c.otherNetwork)), true);
        second.join();
        EXPECT_TRUE(done);
        EXPECT_GE(Clock::now() - start, milliseconds(250));
    }
}

TEST(LoginLimiter, AFinishingCheckLetsAWaitingOneStart) {
    // A single service token that takes an hour to refill: only the first check handing it back
    // can let the second start in time.
    LoginBudget one{1, seconds(3600), 1, seconds(3600), seconds(60)};
    LoginLimiter limiter(one);
    CheckQueue::Ticket first = limiter.Begin(Address("192.0.2.1"));
    std::atomic<int> state{0};
    std::thread second([&] {
        CheckQueue::Ticket t = limiter.Begin(Address("198.51.100.1"));
        state = 1;
        limiter.Finish(t, true);
    });
    // Gives the second thread time to reach Begin. If it is slower, state is still 0 and the test
    // does not fail by mistake.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(state.load(), 0) << "the only token is held";
    // The right password returns the token. After a wrong one, the join would wait for the refill.
    limiter.Finish(first, true);
    second.join();
    EXPECT_EQ(state.load(), 1);
}

}  // namespace
}  // namespace bx::remoted
