// The module's entry: its table of the TLS functions.
#include "server/tls/tls_module.h"

extern "C" __attribute__((visibility("default"))) const bx::TLSModuleTable* bramblex_tls_module() {
    static const bx::TLSModuleTable table{bx::TLSModuleBuild, sizeof(bx::ServerSettings), bx::LoadTLSServer,
                                          bx::MakeTLSStream,  bx::TLSFailure,             bx::SetTLSNoticeSink};
    return &table;
}
