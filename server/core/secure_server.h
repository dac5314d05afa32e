#pragma once
// The secure server's certificates in force: loaded when the settings are
// put in force (at start-up and on each reload) while the server is enabled;
// a session of the secure server takes the set in force at its accept.
#include "server/settings/server_settings.h"
#include "server/tls/tls_server.h"

namespace bx {

// The set in force; null while none could be loaded.
TLSServerPtr CurrentTLSServer();
// Loads the certificates of settings, logging what was loaded and every
// problem; false when none is usable (the set in force, if any, stays).
bool LoadSecureServer(const ServerSettings& settings);

}  // namespace bx
