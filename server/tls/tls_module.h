#pragma once
// The secure server's TLS lives in a module of its own, which the server
// loads only when the secure server is enabled: a server without it never
// maps OpenSSL (its relocated data and the code it touches at load are
// most of what an idle server holds). The module hands the server this
// table of the functions of tls_server.h; the few functions of the server
// it calls in turn are exported by the program (tls_module_imports.list).
#include <functional>
#include <memory>
#include <string>

#include "common/net/byte_stream.h"
#include "server/settings/server_settings.h"
#include "server/tls/tls_server.h"

namespace bx {

struct TLSModuleTable {
    // The module and the program must come from the same build: the types
    // they pass each other are laid out alike only then.
    const char* build;
    size_t settingsSize;
    TLSLoad (*load)(const ServerSettings& settings, const TLSServer* previous);
    std::unique_ptr<ByteStream> (*makeStream)(TLSServerPtr server, int socket);
    std::string (*failure)(const ByteStream& stream);
    void (*setNoticeSink)(std::function<void(const std::string&)> sink);
};

// What a module and the program built from the same sources agree on.
inline constexpr const char* TLSModuleBuild = BX_TLS_MODULE_BUILD;
inline constexpr const char* TLSModuleFileName = "bramblex-tls.so";
inline constexpr const char* TLSModuleEntryName = "bramblex_tls_module";

}  // namespace bx

// The module's one exported function.
extern "C" const bx::TLSModuleTable* bramblex_tls_module();
