// The "update" thread: reloads the settings when the UPDATED event is
// posted (or on SIGHUP), and putting a snapshot of settings in force.
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "common/files/files.h"
#include "common/config/config_choice.h"
#include "common/console/console.h"
#include "common/tasks/reload_status.h"
#include "common/tasks/tasks.h"
#include "server/content/own_files.h"
#include "server/core/secure_server.h"
#include "server/core/server.h"
#include "server/core/sessions.h"
#include "server/http/common_log.h"
#include "server/http/file_cache.h"
#include "server/settings/server_settings.h"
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

// Start-up and the update thread put settings in force one at a time, so
// that the subsystems never keep parts of two versions.
std::mutex& ApplyLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Caller holds ApplyLock. The parts kept outside the snapshot take theirs
// first; requests see the new snapshot from its publication on.
void PutInForce(const SettingsPtr& settings) {
    SetSessionLimits(settings->sessions.maxClients, settings->sessions.maxPerHost);
    ApplyLogSettings(ServerLogID(), settings->logging);
    const std::string& transLogName = settings->logging.transLogName;
    SetServerFileNames({std::string(ServerININame), std::string(ServerTNIName), std::string(SetupININame),
                        std::string(SetupTNIName), transLogName, TemporaryLogName(transLogName),
                        settings->commonLog.fileName, PipePath()});
    // Before the settings: a connection to the secure server finds the
    // certificates its snapshot names (ports and enabled servers never change).
    if ((settings->ports.enable >> 1) & 1) LoadSecureServer(*settings);
    PublishSettings(settings);
    StaticFileCache().Renew(settings->serial.Value());  // files kept open under the old ones are let go
    ForgetRecentLookups();
    if (!settings->domainProblems.empty()) {
        LogIDPtr id = CreateLogID(ServerLogID(), "       ");
        for (const std::string& line : settings->domainProblems) LogTransaction(id, line);
        DiscardLogID(id);
    }
}

// A start-up message of the MIME.cfg read, before the banner.
void TellConsole(std::string_view message) {
    if (!HaveScreen()) {
        // Without a screen the message would be lost.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
        return;
    }
    ScreenGuard guard;
    WriteString(message);
    NewLine();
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
    std::unique_lock<std::mutex> guard(ApplyLock());
    // One open gives every setting: a file rewritten meanwhile cannot mix two versions.
    SettingsPtr settings = ReadReloadSettings(s.configFileName, status.reason);
    if (!settings) {
        guard.unlock();
        ReportProblem(id.get(), {"Configuration file " + s.configFileName + " is not valid (" + status.reason +
                                     "); keeping the running settings",
                                 true, ""});
    } else {
        PutInForce(settings);
        guard.unlock();
        for (const std::string& line : settings->mimeMessages) LogTransaction(id, line);
        status.accepted = true;
        if (auto problem = SystemLimitsProblem(settings->sessions.maxClients))
            ReportProblem(id.get(), {*problem, true, ""});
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

void ReadStartSettings() {
    ServerState& s = Server();
    SettingsRead read = ReadServerSettings(s.configFileName);
    for (const std::string& line : read.settings->mimeMessages) TellConsole(line);
    if (!read.valid && !read.missing)
        s.notices.push_back(
            {"Configuration file " + s.configFileName + " is not valid (" + read.reason + "), using defaults", true,
             ""});
    std::lock_guard<std::mutex> guard(ApplyLock());
    PublishSettings(read.settings);
}

void ApplyStartSettings() {
    std::lock_guard<std::mutex> guard(ApplyLock());
    PutInForce(CurrentSettings());  // a reload may already have put newer ones in force: the same again
}

bool StartUpdateThread() { return CreateTask(UpdateThread, 2, "update"); }

void PostReload() {
    if (!PostUpdatedEvent()) PostPrivate();
}

void StopUpdateThread() { PostReload(); }

}  // namespace bx
