// Client sessions: count, watchdog entry, HTTP requests on a session thread,
// and the connection loop between requests.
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
#include "server/core/connection_loop.h"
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
// After an answer the session thread waits this long for the next request
// before the connection goes to the loop: a busy keep-alive client keeps
// its thread (no hand-over per request), an idle one costs none.
constexpr uint32_t KeepWarmMs = 2;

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

// One client connection from its accept to its close. It runs on a session
// thread while it reads and answers a request, and waits in the connection
// loop (holding no thread) between requests.
struct Session final : ParkedConnection {
    StartRecord start;
    LogIDPtr logId;
    std::unique_ptr<SessionWatch> watch;
    std::unique_ptr<WatchdogTimer> timer;  // the Timeout; ends with the session
    std::unique_ptr<HTTPContext> context;
    bool begun = false;
    bool registered = false;  // its socket was parked in the loop before
    bool woken = false;       // back from the loop: a request, the end or a deadline waits

    explicit Session(const StartRecord& record) : start(record) {}
    void Wake() override;
};

bool HandToThread(Session* session);

// Logs the client, counts it and opens its context; false (the connection
// closed, nothing left to do) when a limit refused it.
bool BeginSession(Session& session) {
    session.begun = true;
    const StartRecord& start = session.start;
    session.logId = CreateLogID(ServerLogID(), SessionLabel(start.socket));

    std::string clientName;
    if (start.settings->sessions.resolveIP) clientName = GetHostName(start.address, true);
    if (clientName.empty()) clientName = AddressToText(start.address, true);
    LogTransaction(session.logId, "New client " + clientName);

    if (AdmitClient(start.address) == 0) {
        LogTransaction(session.logId, "Too many simultaneous clients");
        close(start.socket);  // no response at all
        DiscardLogID(session.logId);
        return false;
    }

    session.watch = std::make_unique<SessionWatch>();
    session.watch->socket = start.socket;
    session.watch->open = true;
    SessionWatch* w = session.watch.get();
    {
        std::lock_guard<std::mutex> guard(Live().lock);
        Live().watches.insert(w);
    }
    session.timer = std::make_unique<WatchdogTimer>(start.settings->sessions.timeoutSeconds, [w] { KillSession(*w); });
    WatchdogTimer* timer = session.timer.get();
    auto channel = std::make_unique<Channel>(start.socket, start.secure);
    session.context = OpenHTTPContext(std::move(channel), session.logId.get(), clientName, [timer] { timer->Kick(); });
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->context = session.context.get();
    }
    return true;
}

void EndSession(Session* session) {
    session->timer->Stop();  // from here on KillSession cannot run for this session
    SessionWatch* w = session->watch.get();
    {
        std::lock_guard<std::mutex> guard(Live().lock);
        Live().watches.erase(w);
    }
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->context = nullptr;
    }
    std::unique_ptr<HTTPContext>& context = session->context;
    // A request whose head did not arrive in its time ends the session too.
    bool headTimedOut = context && context->channel && context->channel->TimedOut();
    CloseHTTPContext(context);  // a plain channel closes the socket
    bool timedOut;
    {
        std::lock_guard<std::mutex> guard(w->lock);
        timedOut = w->timedOut || headTimedOut;
        w->open = false;
    }
    LogTransaction(session->logId, timedOut ? "Timed out" : "Session terminated");
    if (session->start.secure) close(session->start.socket);  // a secure channel never owns it
    session->watch.reset();
    ReleaseClient(session->start.address);
    DiscardLogID(session->logId);
    delete session;
}

// Between requests: true when the connection should wait in the loop, that
// is when no byte of a next request has come within KeepWarmMs.
bool ShouldPark(HTTPContext& context) {
    Channel& channel = *context.channel;
    if (channel.Stream() == nullptr || channel.Buffered() > 0) return false;
    return channel.Stream()->WaitReadable(static_cast<int>(KeepWarmMs)) == 0;
}

// Parks the session in the loop; false when the loop cannot take it. The
// session may be running on another thread before this returns true.
bool Park(Session* session) {
    Channel& channel = *session->context->channel;
    // A new connection's first request has the header deadline from its
    // accept on; between requests the time starts with the first byte.
    int64_t deadline = session->context->firstRequest ? channel.OpenedMs() + HeaderDeadlineMs : 0;
    return ParkConnection(channel.Socket(), session, deadline, session->registered);
}

// Reads and answers requests until the connection ends (the session is
// gone then) or waits in the loop.
void Serve(Session* session) {
    if (!session->begun && !BeginSession(*session)) {
        delete session;
        return;
    }
    HTTPContext* context = session->context.get();
    if (context) {
        bool closeAfter = false;
        // A session that began after the shutdown request starts no request either.
        while (!Live().draining.load()) {
            if (!session->woken) {
                session->timer->Kick();  // the Timeout runs from the end of the last request
                context->idle.store(true);
                if (ShouldPark(*context) && Park(session)) return;
            }
            session->woken = false;
            bool ok = HandleRequest(*context, closeAfter);
            if (!ok || closeAfter) break;
        }
    }
    EndSession(session);
}

void Session::Wake() {
    woken = true;
    // Without a thread the connection cannot be served: it ends here.
    if (!HandToThread(this)) EndSession(this);
}

// A session thread waiting for its next connection.
struct IdleThread {
    Semaphore wake{0};
    Session* work = nullptr;
};

std::mutex idleLock;
std::vector<IdleThread*> idleThreads;  // guarded by idleLock

bool HandToIdleThread(Session* session) {
    IdleThread* thread;
    {
        std::lock_guard<std::mutex> guard(idleLock);
        if (idleThreads.empty()) return false;
        thread = idleThreads.back();
        idleThreads.pop_back();
        thread->work = session;
    }
    thread->wake.Signal();
    return true;
}

// Serves sessions until none arrives within the linger time.
void SessionThread(Session* session) {
    IdleThread self;
    for (;;) {
        Serve(session);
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
            // A session was handed over just as the time ran out: its signal is on the way.
            guard.unlock();
            self.wake.Wait();
        }
        std::lock_guard<std::mutex> guard(idleLock);  // pairs with the hand-over's write
        session = self.work;
    }
}

bool HandToThread(Session* session) {
    if (HandToIdleThread(session)) return true;
    return CreateTask([session] { SessionThread(session); }, SessionUrgency, SessionTaskName);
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

void InitSessions() {
    InitClientCount(HaveScreen());
    // Without the loop every connection keeps its thread between requests, as before.
    StartConnectionLoop();
}

bool NewSession(int socket, uint32_t address, const LogID* listenerId, bool secure) {
    auto* session = new Session(StartRecord{socket, address, secure, CurrentSettings()});
    const bool resolve = session->start.settings->sessions.resolveIP;
    if (resolve) RequestHostName(address);
    if (HandToThread(session)) return true;
    delete session;
    if (resolve) ReleaseHostName(address);
    if (close(socket) != 0) LogTransaction(listenerId, "soclose failed, error code " + std::to_string(errno));
    return false;
}

}  // namespace bx
