#pragma once
// The listening items of both servers as the Basic page edits them: the
// port of server 0 ("ServerPort", or the first of "ServerPort2" when that
// pair is stored), the secure server's port (the pair's second, else 443)
// and its bit of "Enable". What is written keeps the server reading the
// values shown: the pair follows an edited first port, "ServerPort" follows
// the pair, and "Enable" changes in bit 1 only.
#include <cstdint>
#include <optional>

namespace bx::setup {

class ConfigStore;

// The secure server's bit of "Enable".
inline constexpr uint8_t EnableSecureServer = 2;

struct ServerPorts {
    uint32_t port = 0;                   // shown for server 0
    uint32_t securePort = 0;             // shown for server 1
    bool pairStored = false;             // "ServerPort2" is in the file with its eight bytes
    std::optional<uint32_t> serverPort;  // "ServerPort" as stored
    uint8_t enable = 0;                  // as stored, or what the server uses without it

    bool SecureEnabled() const { return (enable & EnableSecureServer) != 0; }
};

// What the server uses, read from an open store.
ServerPorts ReadServerPorts(ConfigStore& store);

// Writes what differs from `shown` into an open store; a port without a
// value (an emptied field) keeps the one shown. False when a write failed.
bool SaveServerPorts(ConfigStore& store, const ServerPorts& shown, std::optional<uint32_t> port,
                     std::optional<uint32_t> securePort, bool secureEnabled);

}  // namespace bx::setup
