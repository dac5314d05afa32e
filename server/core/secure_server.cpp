#include "server/core/secure_server.h"

#include <mutex>
#include <utility>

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

}  // namespace

TLSServerPtr CurrentTLSServer() {
    InForce& current = Current();
    std::lock_guard<std::mutex> guard(current.lock);
    return current.server;
}

bool LoadSecureServer(const ServerSettings& settings) {
    const TLSServerPtr running = CurrentTLSServer();
    TLSLoad load = LoadTLSServer(settings, running.get());
    LogIDPtr id = CreateLogID(ServerLogID(), "       ");
    for (const std::string& line : load.lines) LogTransaction(id, line);
    if (!load.server && running) LogTransaction(id, "No usable certificate; keeping the certificates in force");
    DiscardLogID(id);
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
