// The server's log context, made once the transaction log has started.
#include <mutex>

#include "server/http/common_log.h"

namespace bx {

namespace {

LogContextPtr& ServerContextSlot() {
    static LogContextPtr* context = new LogContextPtr;
    return *context;
}

}  // namespace

void InitHTTPModule() {
    static std::once_flag once;
    std::call_once(once, [] {
        InitTransactionLog();
        ServerContextSlot() = CreateLogContext();
    });
}

const LogContextPtr& ServerLogID() {
    InitHTTPModule();
    return ServerContextSlot();
}

}  // namespace bx
