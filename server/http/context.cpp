#include "server/http/context.h"

namespace bx {

std::unique_ptr<HTTPContext> OpenHTTPContext(std::unique_ptr<Channel> channel, const LogID* logId,
                                             std::string clientName, WatchdogEntry* watchdog) {
    auto context = std::make_unique<HTTPContext>();
    context->logId = logId;
    context->watchdog = watchdog;
    context->channel = std::move(channel);
    if (clientName.size() > ClientNameLength) clientName.resize(ClientNameLength);
    context->clientName = std::move(clientName);
    context->environment.Add("REMOTE_HOST", context->clientName);
    return context;
}

void CloseHTTPContext(std::unique_ptr<HTTPContext>& context) {
    if (!context) return;
    context->channel.reset();  // closes a plain channel's socket
    context->environment.Discard();
    context.reset();
}

}  // namespace bx
