/*
 * Reads the port and "Enable" values the Basic page shows and writes back what differs from them.
 * ReadServerPorts takes a snapshot from the store; SaveServerPorts compares the page's entries
 * with that same snapshot, so it must get it unmodified. Both work on a store the caller has
 * opened.
 */
#include "setup/pages/server_ports.h"

#include <string>

#include "common/config/schema.h"
#include "common/text/little_endian.h"
#include "setup/store/config_store.h"

namespace bx::setup {
namespace {
constexpr std::string_view Sys = schema::SysApp;
constexpr size_t PortPairSize = 8;
}  // namespace

ServerPorts ReadServerPorts(ConfigStore& store) {
    ServerPorts out;
    uint32_t serverPort = 0;
    if (store.Get(Sys, schema::ServerPort.key, serverPort)) out.serverPort = serverPort;
    out.port = out.serverPort.value_or(schema::DefaultServerPort);
    out.securePort = schema::DefaultSecondPort;
    char pair[PortPairSize];
    if (store.Get(Sys, schema::ServerPort2.key, pair, sizeof pair)) {
        // The server then ignores "ServerPort".
        out.pairStored = true;
        out.port = ReadLittleEndian32(std::string_view(pair, 4));
        out.securePort = ReadLittleEndian32(std::string_view(pair + 4, 4));
    }
    out.enable = schema::DefaultEnable;
    // The default is set first and stays when Get finds no usable value.
    store.Get(Sys, schema::Enable.key, out.enable);
    return out;
}

bool SaveServerPorts(ConfigStore& store, const ServerPorts& shown, std::optional<uint32_t> port,
                     std::optional<uint32_t> securePort, bool secureEnabled) {
    bool ok = true;
    uint32_t first = port.value_or(shown.port);
    uint32_t second = securePort.value_or(shown.securePort);
    bool firstChanged = first != shown.port;
    bool secondChanged = second != shown.securePort;
    // A stored pair would make the server ignore an edited "ServerPort".
    if (secondChanged || (firstChanged && shown.pairStored)) {
        // With nothing stored and 8443 typed, the pair becomes 80 and 8443, while an absent
        // "ServerPort" already counts as 80 and is not written.
        std::string pair = LittleEndian32Bytes(first) + LittleEndian32Bytes(second);
        ok = store.PutBinary(Sys, schema::ServerPort2.key, pair) && ok;
    }
    // "ServerPort" stays equal to the first port for readers that know only it.
    if ((firstChanged || secondChanged) && shown.serverPort.value_or(schema::DefaultServerPort) != first)
        ok = store.Put(Sys, schema::ServerPort.key, first) && ok;
    if (secureEnabled != shown.SecureEnabled()) {
        // Turning the bit on makes 5 into 7, turning it off makes 7 into 5. The store calls stand
        // before "&& ok", so a failed write does not skip later ones.
        auto enable =
            static_cast<uint8_t>((shown.enable & ~EnableSecureServer) | (secureEnabled ? EnableSecureServer : 0));
        ok = store.Put(Sys, schema::Enable.key, enable) && ok;
    }
    return ok;
}

}  // namespace bx::setup
