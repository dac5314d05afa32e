#pragma once
// Loads the TLS module (once; later calls say how the first went). The
// functions of server/tls/tls_server.h that the program calls go to it.
#include <string>

namespace bx {

// True when the module is loaded; why tells what failed otherwise.
bool LoadTLSModule(std::string& why);

}  // namespace bx
