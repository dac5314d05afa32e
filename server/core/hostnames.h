#pragma once
// Reverse-lookup cache of client host names, served by the "translation" thread.
#include <cstdint>
#include <functional>
#include <string>

namespace bx {

inline constexpr size_t HostNameLength = 512;

bool StartHostNameCache();
void RequestHostName(uint32_t addressNetworkOrder);
std::string GetHostName(uint32_t addressNetworkOrder, bool keep = true);
void ReleaseHostName(uint32_t addressNetworkOrder);

// For tests: replaces the reverse lookup (an empty function restores the
// system's). The function returns "" when there is no name.
void SetHostNameLookup(std::function<std::string(uint32_t)> lookup);
// For tests: returns once no address waits for its lookup and none runs.
void WaitHostNamesSettled();

}  // namespace bx
