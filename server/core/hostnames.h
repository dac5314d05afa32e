#pragma once
// Reverse-lookup cache of client host names, served by the "translation" thread.
#include <cstdint>
#include <functional>
#include <string>

#include "common/net/peer_address.h"

namespace bx {

inline constexpr size_t HostNameLength = 512;

bool StartHostNameCache();
void RequestHostName(const PeerAddress& address);
std::string GetHostName(const PeerAddress& address, bool keep = true);
void ReleaseHostName(const PeerAddress& address);

// For tests: replaces the reverse lookup (an empty function restores the
// system's). The function returns "" when there is no name.
void SetHostNameLookup(std::function<std::string(const PeerAddress&)> lookup);
// For tests: returns once no address waits for its lookup and none runs.
void WaitHostNamesSettled();

}  // namespace bx
