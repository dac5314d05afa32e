// One thread per accepted connection: count, watchdog entry, HTTP requests.
#include "server/core/sessions.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/console/console.h"
#include "common/net/channel.h"
#include "common/tasks/semaphore.h"
#include "common/tasks/tasks.h"
#include "server/core/hostnames.h"
#include "server/core/watchdog.h"
#include "server/http/cgi.h"
#include "server/http/common_log.h"
#include "server/http/context.h"
#include "server/settings/server_settings.h"

namespace bx {
namespace {

constexpr int SessionUrgency = 3;
constexpr std::string_view SessionTaskName = "Bramblex session";
// A session thread that has ended its connection waits this long for the
// next one before it ends: starting a thread costs more than serving a
// small request. At most this many wait at a time: enough for the bursts
// of new connections that the full listen queue lets in at once.
constexpr uint32_t IdleThreadLingerMs = 2000;
constexpr size_t MaxIdleSessionThreads = 64;

struct StartRecord {
    int socket;
    uint32_t address;
    bool secure;
    SettingsPtr settings;  // the session's limits: time-out, name lookup
};

// Shared between the session thread and the killer thread.
struct SessionWatch {
    std::mutex lock;
    int socket = -1;                 // -1 once the killer has cancelled it
    HTTPContext* context = nullptr;  // valid until the entry is cancelled
    bool open = false;
    bool timedOut = false;
};

// Every running session, so that a shutdown can reach them.
struct LiveSessions {
    std::mutex lock;  // taken before a watch's lock
    std::set<SessionWatch*> watches;
    std::atomic<bool> draining{false};  // a shutdown was requested: no further requests
};

LiveSessions& Live() {
    static LiveSessions* live = new LiveSessions;  // sessions may outlive main
    return *live;
}

// Caller holds the watch's lock.
void CancelWatchedSocket(SessionWatch& watch) {
    if (!watch.open) return;
    CancelSocket(watch.socket);  // shutdown only; the session closes the descriptor
    watch.socket = -1;
    watch.open = false;
}

void KillSession(SessionWatch& watch) {
    HTTPContext* context;
    {
        std::lock_guard<std::mutex> guard(watch.lock);
        watch.timedOut = true;
        CancelWatchedSocket(watch);
        context = watch.context;
    }
    if (context != nullptr) KillCGIProcess(*context);
}

void SessionBody(StartRecord start) {
    const int socket = start.socket;
    LogIDPtr logId = CreateLogID(ServerLogID(), SessionLabel(socket));

    std::string clientName;
    if (start.settings->sessions.resolveIP) clientName = GetHostName(start.address, true);
    if (clientName.empty()) clientName = AddressToText(start.address, true);
    LogTransaction(logId, "New client " + clientName);

    if (AdmitClient(start.address) == 0) {
        LogTransaction(logId, "Too many simultaneous clients");
        close(socket);  // no response at all
        DiscardLogID(logId);
        return;
    }

    auto watch = std::make_unique<SessionWatch>();
    watch->socket = socket;
    watch->open = true;
    SessionWatch* w = watch.get();
    {
        std::lock_guard<std::mutex> guard(Live().lock);
        Live().watches.insert(w);
    }
    WatchdogTimer timer(start.settings->sessions.timeoutSeconds, [w] { KillSession(*w); });

    auto channel = std::make_unique<Channel>(socket, start.secure);
    std::unique_ptr<HTTPContext> context = OpenHTTPContext(std::move(channel), logId.get(), clientName, [&timer] { timer.Kick(); });
    {
        std::lock_guard<std::mutex> guard(watch->lock);
        watch->context = context.get();
    }

    if (context) {
        bool closeAfter = false;
        // A session that began after the shutdown request starts no request either.
        while (!Live().draining.load()) {
            timer.Kick();
            context->idle.store(true);
            bool ok = HandleRequest(*context, closeAfter);
            if (!ok || closeAfter) break;
        }
    }

    timer.Stop();  // from here on KillSession cannot run for this session
    {
        std::lock_guard<std::mutex> guard(Live().lock);
        Live().watches.erase(w);
    }
    {
        std::lock_guard<std::mutex> guard(watch->lock);
        watch->context = nullptr;
    }
    // A request whose head did not arrive in its time ends the session too.
    bool headTimedOut = context && context->channel && context->channel->TimedOut();
    CloseHTTPContext(context);  // a plain channel closes the socket
    bool timedOut;
    {
        std::lock_guard<std::mutex> guard(watch->lock);
        timedOut = watch->timedOut || headTimedOut;
        watch->open = false;
    }
    LogTransaction(logId, timedOut ? "Timed out" : "Session terminated");
    if (start.secure) close(socket);  // a secure channel never owns it
    watch.reset();
    ReleaseClient(start.address);
    DiscardLogID(logId);
}

// A session thread waiting for its next connection.
struct IdleThread {
    Semaphore wake{0};
    StartRecord work{};
};

std::mutex idleLock;
std::vector<IdleThread*> idleThreads;  // guarded by idleLock

bool HandToIdleThread(const StartRecord& start) {
    IdleThread* thread;
    {
        std::lock_guard<std::mutex> guard(idleLock);
        if (idleThreads.empty()) return false;
        thread = idleThreads.back();
        idleThreads.pop_back();
        thread->work = start;
    }
    thread->wake.Signal();
    return true;
}

// Serves connections until none arrives within the linger time.
void SessionThread(StartRecord start) {
    IdleThread self;
    for (;;) {
        SessionBody(start);
        {
            std::lock_guard<std::mutex> guard(idleLock);
            if (idleThreads.size() >= MaxIdleSessionThreads) return;
            idleThreads.push_back(&self);
        }
        if (self.wake.TimedWait(static_cast<int32_t>(IdleThreadLingerMs)) == WaitResult::TimedOut) {
            std::unique_lock<std::mutex> guard(idleLock);
            auto it = std::find(idleThreads.begin(), idleThreads.end(), &self);
            if (it != idleThreads.end()) {
                idleThreads.erase(it);
                return;
            }
            // A connection was handed over just as the time ran out: its signal is on the way.
            guard.unlock();
            self.wake.Wait();
        }
        std::lock_guard<std::mutex> guard(idleLock);  // pairs with the hand-over's write
        start = self.work;
    }
}

}  // namespace

void CloseIdleSessions() {
    LiveSessions& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.draining.store(true);
    for (SessionWatch* watch : live.watches) {
        std::lock_guard<std::mutex> watchGuard(watch->lock);
        // No context yet: the session has not begun to read its first request.
        if (watch->context == nullptr || watch->context->idle.load()) CancelWatchedSocket(*watch);
    }
}

void CutAllSessions() {
    LiveSessions& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    for (SessionWatch* watch : live.watches) {
        HTTPContext* context;
        {
            std::lock_guard<std::mutex> watchGuard(watch->lock);
            CancelWatchedSocket(*watch);
            context = watch->context;
        }
        // The context stays valid while its watch is registered.
        if (context != nullptr) KillCGIProcess(*context);
    }
}

void InitSessions() { InitClientCount(HaveScreen()); }

bool NewSession(int socket, uint32_t address, const LogID* listenerId, bool secure) {
    StartRecord start{socket, address, secure, CurrentSettings()};
    const bool resolve = start.settings->sessions.resolveIP;
    if (resolve) RequestHostName(address);
    if (HandToIdleThread(start)) return true;
    if (CreateTask([start] { SessionThread(start); }, SessionUrgency, SessionTaskName)) return true;
    if (resolve) ReleaseHostName(address);
    if (close(socket) != 0) LogTransaction(listenerId, "soclose failed, error code " + std::to_string(errno));
    return false;
}

}  // namespace bx
