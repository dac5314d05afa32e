#pragma once
// Reverse-lookup cache of client host names, served by the "translation" thread.
#include <cstdint>
#include <string>

namespace bx {

inline constexpr size_t HostNameLength = 512;

bool StartHostNameCache();
void RequestHostName(uint32_t addressNetworkOrder);
std::string GetHostName(uint32_t addressNetworkOrder, bool keep = true);
void ReleaseHostName(uint32_t addressNetworkOrder);

}  // namespace bx
