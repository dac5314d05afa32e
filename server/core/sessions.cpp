// One thread per accepted connection: count, watchdog entry, HTTP requests.
#include "server/core/sessions.h"

#include <errno.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/console/console.h"
#include "common/net/channel.h"
#include "common/tasks/tasks.h"
#include "server/core/hostnames.h"
#include "server/core/watchdog.h"
#include "server/http/cgi.h"
#include "server/http/common_log.h"
#include "server/http/context.h"

namespace bx {
namespace {

constexpr int SessionUrgency = 3;
constexpr std::string_view SessionTaskName = "Bramblex session";

struct StartRecord {
    int socket;
    uint32_t address;
    bool secure;
    bool resolve;
};

// Shared between the session thread and the killer thread.
struct SessionWatch {
    std::mutex lock;
    int socket = -1;                  // -1 once the killer has cancelled it
    HTTPContext* context = nullptr;   // valid until the entry is cancelled
    bool open = false;
    bool timedOut = false;
};

void KillSession(SessionWatch& watch) {
    HTTPContext* context;
    {
        std::lock_guard<std::mutex> guard(watch.lock);
        watch.timedOut = true;
        if (watch.open) {
            CancelSocket(watch.socket);  // shutdown only; the session closes the descriptor
            watch.socket = -1;
            watch.open = false;
        }
        context = watch.context;
    }
    if (context != nullptr) KillCGIProcess(*context);
}

void SessionBody(StartRecord start) {
    const int socket = start.socket;
    LogIDPtr logId = CreateLogID(ServerLogID(), SessionLabel(socket));

    std::string clientName;
    if (start.resolve) clientName = GetHostName(start.address, true);
    if (clientName.empty()) clientName = AddressToText(start.address, true);
    LogTransaction(logId, "New client " + clientName);

    if (UpdateClientCount(+1) == 0) {
        LogTransaction(logId, "Too many simultaneous clients");
        close(socket);  // no response at all
        DiscardLogID(logId);
        return;
    }

    auto watch = std::make_unique<SessionWatch>();
    watch->socket = socket;
    watch->open = true;
    SessionWatch* w = watch.get();
    WatchdogEntry* entry = StartWatchdog(SessionTimeout(), [w] { KillSession(*w); });

    auto channel = std::make_unique<Channel>(socket, start.secure);
    std::unique_ptr<HTTPContext> context = OpenHTTPContext(std::move(channel), logId.get(), clientName, entry);
    {
        std::lock_guard<std::mutex> guard(watch->lock);
        watch->context = context.get();
    }

    if (context) {
        bool closeAfter = false;
        bool ok;
        do {
            KickWatchdog(entry);
            ok = HandleRequest(*context, closeAfter);
        } while (ok && !closeAfter);
    }

    CancelWatchdog(entry, true);  // from here on KillSession cannot run for this session
    {
        std::lock_guard<std::mutex> guard(watch->lock);
        watch->context = nullptr;
    }
    CloseHTTPContext(context);  // a plain channel closes the socket
    bool timedOut;
    {
        std::lock_guard<std::mutex> guard(watch->lock);
        timedOut = watch->timedOut;
        watch->open = false;
    }
    LogTransaction(logId, timedOut ? "Timed out" : "Session terminated");
    if (start.secure) close(socket);  // a secure channel never owns it
    watch.reset();
    UpdateClientCount(-1);
    DiscardLogID(logId);
}

}  // namespace

void InitSessions() {
    InitClientCount(HaveScreen());
}

bool NewSession(int socket, uint32_t address, const LogID* listenerId, bool secure) {
    StartRecord start{socket, address, secure, ResolveIPEnabled()};
    if (start.resolve) RequestHostName(address);
    if (CreateTask([start] { SessionBody(start); }, SessionUrgency, SessionTaskName)) return true;
    if (start.resolve) ReleaseHostName(address);
    if (close(socket) != 0) LogTransaction(listenerId, "soclose failed, error code " + std::to_string(errno));
    return false;
}

}  // namespace bx
