// The "update" thread: reloads the session and logging settings when the
// UPDATED event is posted (or on SIGHUP).
#include <condition_variable>
#include <mutex>
#include <optional>

#include "common/config/schema.h"
#include "common/tasks/reload_status.h"
#include "common/tasks/tasks.h"
#include "server/core/server.h"
#include "server/core/sessions.h"
#include "server/http/common_log.h"
#include "server/translog/translog.h"

namespace bx {
namespace {

// A burst of posts (a program that writes and posts several times, a busy
// machine that spreads them out) settles into one reload: posts that arrive
// this soon after the first are merged with it.
constexpr uint32_t ReloadSettleMs = 200;

// Used only when the named event could not be created: an auto-reset event,
// so posts during a reload merge into one further reload as well.
struct PrivateEvent {
    std::mutex lock;
    std::condition_variable cv;
    bool posted = false;
};

PrivateEvent& Private() {
    static PrivateEvent* event = new PrivateEvent;
    return *event;
}

void PostPrivate() {
    PrivateEvent& p = Private();
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.posted = true;
    }
    p.cv.notify_all();
}

void WaitForReload() {
    if (WaitUpdatedEvent()) return;
    PrivateEvent& p = Private();
    std::unique_lock<std::mutex> guard(p.lock);
    p.cv.wait(guard, [&] { return p.posted; });
    p.posted = false;
}

// Takes the posts that arrived while the burst settled.
void DrainReloadPosts() {
    DrainUpdatedEvent();
    PrivateEvent& p = Private();
    std::lock_guard<std::mutex> guard(p.lock);
    p.posted = false;
}

// A file that is damaged or half-written leaves every running setting as
// it is; whoever asked for the reload learns the outcome from the status.
void ReloadSettings(const LogIDPtr& id) {
    ServerState& s = Server();
    ReloadStatus status;
    status.readAtMs = MillisecondCounter();  // before the file is read: a later post gets a later reload
    VellumHandle file = Vellum_OpenINIFile(s.configFileName);
    bool refused = !Vellum_INIValid(file) && !Vellum_FileMissing(file);
    if (refused) status.reason = Vellum_INIError(file);
    Vellum_CloseINIFile(file);
    if (refused) {
        ReportProblem(id.get(), {"Configuration file " + s.configFileName + " is not valid (" + status.reason +
                                     "); keeping the running settings",
                                 true, ""});
    } else {
        ReadSessionSettings();
        status.accepted = true;
        if (auto problem = SystemLimitsProblem(s.maxClients)) ReportProblem(id.get(), {*problem, true, ""});
    }
    if (!WriteReloadStatus(status)) LogTransaction(id, "Cannot record the outcome of the reload");
}

void UpdateThread() {
    ServerState& s = Server();
    LogIDPtr id = CreateLogID(ServerLogID(), "INImon ");
    while (!s.shutdownRequested.load()) {
        WaitForReload();
        if (s.shutdownRequested.load()) break;
        Sleep(ReloadSettleMs);
        DrainReloadPosts();
        if (s.shutdownRequested.load()) break;
        LogTransaction(id, "Reloading the INI data");
        ReloadSettings(id);
    }
    DiscardLogID(id);
    s.taskDone.Signal();
}

}  // namespace

void ReadSessionSettings() {
    ServerState& s = Server();
    uint32_t maxClients = schema::DefaultMaxClients;
    uint32_t timeout = schema::DefaultTimeout;
    bool resolve = false;
    std::optional<uint32_t> perHost;
    VellumHandle file = Vellum_OpenINIFile(s.configFileName);
    if (Vellum_INIValid(file)) {
        maxClients = schema::ReadCardinal(file, schema::MaxClients).value_or(maxClients);
        timeout = schema::ReadCardinal(file, schema::Timeout).value_or(timeout);
        resolve = schema::ReadBoolean(file, schema::ResolveIP).value_or(resolve);
        perHost = schema::ReadCardinal(file, schema::MaxClientsPerHost);
    }
    Vellum_CloseINIFile(file);
    s.maxClients = maxClients;
    SetSessionLimits(maxClients, timeout, resolve);
    SetClientsPerHost(perHost.value_or(schema::DefaultMaxClientsPerHost(maxClients)));
    LoadHTTPSettings(s.configFileName);
}

bool StartUpdateThread() { return CreateTask(UpdateThread, 2, "update"); }

void PostReload() {
    if (!PostUpdatedEvent()) PostPrivate();
}

void StopUpdateThread() { PostReload(); }

}  // namespace bx
