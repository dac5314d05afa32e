#include "server/http/context.h"

namespace bx {

namespace {

// A refused request whose client may still be sending: its bytes are read
// and dropped for this long before the close, so that the close does not
// reset the connection before the answer has arrived.
constexpr uint32_t DrainMs = 2000;
constexpr size_t DrainBytes = 256 * 1024;

}  // namespace

std::unique_ptr<HTTPContext> OpenHTTPContext(std::unique_ptr<Channel> channel, const LogID* logId,
                                             std::string clientName, std::function<void()> progress) {
    auto context = std::make_unique<HTTPContext>();
    context->logId = logId;
    context->progress = std::move(progress);
    context->channel = std::move(channel);
    if (clientName.size() > ClientNameLength) clientName.resize(ClientNameLength);
    context->clientName = std::move(clientName);
    return context;
}

void CloseHTTPContext(std::unique_ptr<HTTPContext>& context) {
    if (!context) return;
    if (context->drainOnClose && context->channel) context->channel->DrainBeforeClose(DrainMs, DrainBytes);
    context->channel.reset();  // closes a plain channel's socket
    context.reset();
}

}  // namespace bx
