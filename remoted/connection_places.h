#pragma once
// The service's places for connections. Connections that have not logged
// in yet are held apart: at most MaxWaitingLoginsPerGroup from one address
// group (an IPv4 /24 or an IPv6 /64), and together never the last places (MaxConnections
// / ReservedShare of them), which are kept for connections that have
// logged in and for new ones from an address that logged in recently.
// Strangers who never log in so cannot lock the administrators out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/net/peer_address.h"

namespace bx::remoted {

inline constexpr uint32_t MaxWaitingLoginsPerGroup = 4;
inline constexpr uint32_t ReservedShare = 8;
// How long an address that logged in may still use the kept places.
inline constexpr std::chrono::minutes RecentLoginMemory{10};
inline constexpr size_t MaxRememberedLogins = 256;

enum class Admission { Admitted, Full, GroupFull, KeptForLoggedIn };

class ConnectionPlaces {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit ConnectionPlaces(Now now = Clock::now) : now_(std::move(now)) {}

    // A place for a new connection from address, not logged in yet.
    Admission Admit(const PeerAddress& address, uint32_t maxConnections);
    // The admitted connection from address has logged in (once per connection).
    void LoggedIn(const PeerAddress& address);
    // The connection ended; loggedIn as reported with LoggedIn.
    void Release(const PeerAddress& address, bool loggedIn);

    uint32_t Connections() const;
    uint32_t WaitingLogins() const;

private:
    bool RecentlyLoggedIn(const PeerAddress& address, Clock::time_point now);

    Now now_;
    mutable std::mutex lock_;
    uint32_t total_ = 0;
    uint32_t waiting_ = 0;  // not logged in yet
    std::unordered_map<PeerAddress, uint32_t, PeerAddressHash> waitingByGroup_;
    std::unordered_map<PeerAddress, Clock::time_point, PeerAddressHash> recentLogins_;
};

// Why a connection from address was turned away, for the log.
std::string AdmissionText(Admission admission, const PeerAddress& address);

}  // namespace bx::remoted
