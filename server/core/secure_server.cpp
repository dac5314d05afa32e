#include "server/core/secure_server.h"

#include <mutex>
#include <utility>

#include "server/core/tls_module_loader.h"
#include "server/http/common_log.h"
#include "server/translog/translog.h"

namespace bx {
namespace {

struct InForce {
    std::mutex lock;
    TLSServerPtr server;
};

InForce& Current() {
    static InForce* current = new InForce;  // sessions may outlive main
    return *current;
}

void LogLine(const std::string& line) {
    LogIDPtr id = CreateLogID(ServerLogID(), "       ");
    LogTransaction(id, line);
    DiscardLogID(id);
}

}  // namespace

TLSServerPtr CurrentTLSServer() {
    InForce& current = Current();
    std::lock_guard<std::mutex> guard(current.lock);
    return current.server;
}

bool LoadSecureServer(const ServerSettings& settings) {
    std::string why;
    if (!LoadTLSModule(why)) {
        LogLine("TLS: the TLS module could not be loaded: " + why);
        return false;
    }
    // Lines about later events (OCSP responses fetched or failing) come
    // from the TLS module's own thread.
    static std::once_flag sinkSet;
    std::call_once(sinkSet, [] { SetTLSNoticeSink(LogLine); });
    const TLSServerPtr running = CurrentTLSServer();
    TLSLoad load = LoadTLSServer(settings, running.get());
    for (const std::string& line : load.lines) LogLine(line);
    if (!load.server && running) LogLine("TLS: no usable certificate; the certificates in force stay");
    if (!load.server) return false;
    InForce& current = Current();
    TLSServerPtr old;
    {
        std::lock_guard<std::mutex> guard(current.lock);
        old = std::exchange(current.server, std::move(load.server));
    }
    return true;  // the old set goes with its last connection, outside the lock
}

}  // namespace bx
