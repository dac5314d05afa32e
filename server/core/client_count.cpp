// The client count, the session limits and the count field of the status line.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/console/console.h"
#include "server/core/sessions.h"
#include "server/translog/translog.h"

namespace bx {
namespace {

constexpr unsigned CountColumn = 64;
constexpr unsigned LabelColumn = 69;
constexpr size_t CountWidth = 6;

struct Limits {
    // Held while the status line is written, so that it shows the counts in
    // their order. Taken before the status line's and the screen's locks,
    // never inside them (those are below this module).
    std::mutex countLock;
    uint32_t count = 0;
    uint32_t maxClients = 10;
    bool showCount = false;
    // Sessions per client address, so that one address cannot take every
    // place (guarded by countLock; an address leaves the map at 0). An IPv6
    // client is counted by its /64: a host is given a whole /64 and may
    // take a new address from it for every connection.
    uint32_t maxPerHost = 0;  // 0: no limit
    std::unordered_map<PeerAddress, uint32_t, PeerAddressHash> perHost;
    // Signalled when the count reaches 0, so that a shutdown drain ends as
    // soon as the last session does.
    std::condition_variable noClients;
};

Limits& SessionLimits() {
    static Limits* limits = new Limits;  // sessions outlive main
    return *limits;
}

// Caller holds countLock.
uint32_t ChangeCount(Limits& l, int32_t delta) {
    int64_t next = static_cast<int64_t>(l.count) + delta;
    if (next < 0) next = 0;
    if (delta > 0 && next > l.maxClients) return 0;
    l.count = static_cast<uint32_t>(next);
    if (l.count == 0) l.noClients.notify_all();
    if (l.showCount) UpdateStatusLine(CountColumn, ClientCountField(l.count) + " ");
    return l.count;
}

// What the per-address limit counts the address as.
PeerAddress HostOf(const PeerAddress& address) { return address.Network(ClientIPv4Bits, ClientIPv6Bits); }

}  // namespace

// Right-aligned in six characters; more digits show "*" and the last five.
std::string ClientCountField(uint32_t count) {
    std::string digits = std::to_string(count);
    if (digits.size() > CountWidth) digits = "*" + digits.substr(digits.size() - (CountWidth - 1));
    return std::string(CountWidth - digits.size(), ' ') + digits;
}

void InitClientCount(bool showCount) {
    Limits& l = SessionLimits();
    std::lock_guard<std::mutex> guard(l.countLock);
    l.count = 0;
    l.maxClients = 10;
    l.maxPerHost = 0;
    l.perHost.clear();
    l.showCount = showCount;
    if (showCount) UpdateStatusLine(LabelColumn, "0 clients");
}

void SetSessionLimits(uint32_t maxClients, uint32_t maxPerHost) {
    Limits& l = SessionLimits();
    std::lock_guard<std::mutex> guard(l.countLock);
    l.maxClients = maxClients;
    l.maxPerHost = maxPerHost;
}

uint32_t UpdateClientCount(int32_t delta) {
    Limits& l = SessionLimits();
    std::lock_guard<std::mutex> guard(l.countLock);
    return ChangeCount(l, delta);
}

uint32_t ClientCount() { return UpdateClientCount(0); }

bool WaitForNoClients(uint32_t waitMs) {
    Limits& l = SessionLimits();
    std::unique_lock<std::mutex> lock(l.countLock);
    return l.noClients.wait_for(lock, std::chrono::milliseconds(waitMs), [&l] { return l.count == 0; });
}

uint32_t AdmitClient(const PeerAddress& address) {
    const PeerAddress host = HostOf(address);
    Limits& l = SessionLimits();
    std::lock_guard<std::mutex> guard(l.countLock);
    auto it = l.perHost.find(host);
    uint32_t fromHost = it == l.perHost.end() ? 0 : it->second;
    if (l.maxPerHost > 0 && fromHost >= l.maxPerHost) return 0;
    uint32_t count = ChangeCount(l, +1);
    if (count > 0) ++l.perHost[host];
    return count;
}

void ReleaseClient(const PeerAddress& address) {
    Limits& l = SessionLimits();
    std::lock_guard<std::mutex> guard(l.countLock);
    auto it = l.perHost.find(HostOf(address));
    if (it != l.perHost.end() && --it->second == 0) l.perHost.erase(it);
    ChangeCount(l, -1);
}

}  // namespace bx
