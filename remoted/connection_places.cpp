/*
 * Decides whether a new connection gets a place and counts the places in use. Admit takes a place
 * and counts it as waiting, LoggedIn moves it out of the waiting counts and remembers its address,
 * and Release gives it back. The counts and both maps change together under one lock.
 */
#include "remoted/connection_places.h"

#include <algorithm>

#include "remoted/login_limiter.h"

namespace bx::remoted {

// Runs with lock_ already held by Admit. A lookup that finds an entry past its time drops it on
// the way.
bool ConnectionPlaces::RecentlyLoggedIn(const PeerAddress& address, Clock::time_point now) {
    auto it = recentLogins_.find(address);
    if (it == recentLogins_.end()) return false;
    if (now - it->second < RecentLoginMemory) return true;
    recentLogins_.erase(it);
    return false;
}

Admission ConnectionPlaces::Admit(const PeerAddress& address, uint32_t maxConnections) {
    std::lock_guard<std::mutex> guard(lock_);
    // A refusal here or below changes no count, so a connection that was turned away must not be
    // released.
    if (total_ >= maxConnections) return Admission::Full;
    const PeerAddress group = LoginGroupOf(address);
    auto it = waitingByGroup_.find(group);
    if (it != waitingByGroup_.end() && it->second >= MaxWaitingLoginsPerGroup) return Admission::GroupFull;
    // With maxConnections 100, 100 / 8 keeps 12 places, so strangers are turned away once 88
    // connections wait. Below 8 the division gives 0 and nothing is kept.
    uint32_t kept = maxConnections / ReservedShare;
    if (waiting_ + kept >= maxConnections && !RecentlyLoggedIn(address, now_())) return Admission::KeptForLoggedIn;
    ++total_;
    ++waiting_;
    ++waitingByGroup_[group];
    return Admission::Admitted;
}

void ConnectionPlaces::LoggedIn(const PeerAddress& address) {
    std::lock_guard<std::mutex> guard(lock_);
    const PeerAddress group = LoginGroupOf(address);
    auto it = waitingByGroup_.find(group);
    if (it == waitingByGroup_.end() || waiting_ == 0) return;
    // Groups with nobody waiting leave the map, so it grows only with the connections that wait.
    if (--it->second == 0) waitingByGroup_.erase(it);
    --waiting_;
    Clock::time_point now = now_();
    // An address already remembered just gets a new time and needs no room, so only a new one
    // pushes out another.
    if (recentLogins_.size() >= MaxRememberedLogins && !recentLogins_.contains(address)) {
        // Forget the oldest.
        auto oldest = std::min_element(recentLogins_.begin(), recentLogins_.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        recentLogins_.erase(oldest);
    }
    recentLogins_[address] = now;
}

void ConnectionPlaces::Release(const PeerAddress& address, bool loggedIn) {
    std::lock_guard<std::mutex> guard(lock_);
    if (total_ > 0) --total_;
    // LoggedIn already took this connection out of the waiting counts; counting it down again
    // would free another connection's place.
    if (loggedIn) return;
    auto it = waitingByGroup_.find(LoginGroupOf(address));
    if (it == waitingByGroup_.end() || waiting_ == 0) return;
    if (--it->second == 0) waitingByGroup_.erase(it);
    --waiting_;
}

uint32_t ConnectionPlaces::Connections() const {
    std::lock_guard<std::mutex> guard(lock_);
    return total_;
}

uint32_t ConnectionPlaces::WaitingLogins() const {
    std::lock_guard<std::mutex> guard(lock_);
    return waiting_;
}

std::string AdmissionText(Admission admission, const PeerAddress& address) {
    switch (admission) {
        case Admission::Admitted:
            return "admitted";
        case Admission::Full:
            return "every place is taken (MaxConnections)";
        case Admission::GroupFull:
            return std::to_string(MaxWaitingLoginsPerGroup) + " connections from its network (/" +
                   std::to_string(address.IsIPv6() ? LoginGroupIPv6Bits : LoginGroupIPv4Bits) +
                   ") have not logged in yet";
        case Admission::KeptForLoggedIn:
            return "the last places are kept for connections that have logged in";
    }
    return "";
}

}  // namespace bx::remoted
