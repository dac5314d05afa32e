// The server's main routine: module start, the control threads, the port settings.
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <optional>

#include "common/config/config_choice.h"
#include "common/console/console.h"
#include "common/tasks/fatal.h"
#include "common/tasks/signals.h"
#include "common/tasks/tasks.h"
#include "server/core/allocator_settings.h"
#include "server/core/command_line.h"
#include "server/core/hostnames.h"
#include "server/core/instance_lock.h"
#include "server/core/privileges.h"
#include "server/core/server.h"
#include "server/core/sessions.h"
#include "server/core/watchdog.h"
#include "server/http/cgi.h"
#include "server/http/common_log.h"
#include "server/translog/translog.h"

namespace bx {
namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

void RaiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limit);
}

// Turns shutdown requests into state changes; the first cancels the listener.
void CtrlCHook() {
    ServerState& s = Server();
    bool first = true;
    while (!s.finishNow.load()) {
        s.shutdownRequest.Wait();
        s.finishNow.store(s.shutdownRequested.load());  // TRUE from the second request on
        s.shutdownRequested.store(true);
        if (first) {
            first = false;
            CancelListener();
            CloseIdleSessions();
        }
    }
    s.taskDone.Signal();
}

// Each post of the SHUTDOWN event is one shutdown request.
void ShutdownThread() {
    ServerState& s = Server();
    while (!s.finishNow.load()) {
        if (!WaitShutdownEvent()) return;  // no event: signals still stop the server
        RequestShutdown();
    }
}

}  // namespace

int ServerMain(int argc, char** argv) {
    std::string error;
    std::optional<ServerOptions> options = ParseServerCommandLine(argc, argv, error);
    if (!options) {
        fprintf(stderr, "bramblex: %s\nTry 'bramblex --help'.\n", error.c_str());
        return ExitUsage;
    }
    if (options->help) {
        fputs(std::string(ServerUsageText()).c_str(), stdout);
        return ExitOk;
    }
    if (options->version) {
        printf("%s\n", std::string(VersionText).c_str());
        return ExitOk;
    }
    UserIdentity user;
    if (!options->user.empty() && !LookUpUser(options->user, user, error)) {
        fprintf(stderr, "bramblex: %s\n", error.c_str());
        return ExitFailure;
    }
    // Before anything touches the instance's events or the directory's logs.
    std::string lockWarning;
    LockOwner lockOwner{geteuid(), getegid()};
    if (!options->user.empty()) lockOwner = {user.uid, user.gid};
    if (!TakeInstanceLocks(lockOwner, error, lockWarning)) {
        fprintf(stderr, "bramblex: %s\n", error.c_str());
        return ExitFailure;
    }

    BlockServerSignals();  // before any thread exists
    TuneAllocator();
    RaiseFileLimit();

    InitTasks();
    InitConsole();
    InitTransactionLog();
    InitHTTPModule();
    ServerState& s = Server();
    if (!lockWarning.empty()) s.notices.push_back({lockWarning, true, ""});
    // The settings with the MIME table, whose messages come before the
    // status line and the banner.
    s.configFileName = ChooseServerConfigFile(options->configLetters);
    ReadStartSettings();

    s.drainSeconds = options->drainSeconds;
    s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wakeFd < 0) FatalError("Cannot create the listener's wake-up descriptor");  // nothing could stop it

    // The ports are bound before anything else is created, so that what the
    // server makes (events, logs, FIFO) belongs to the user it runs as.
    BindServers();
    if (!options->user.empty() && !SwitchToUser(user, error)) {
        fprintf(stderr, "bramblex: %s\n", error.c_str());
        ReleaseInstanceLocks();
        _exit(ExitFailure);
    }
    DropCapabilities();
    // Threads get the capabilities of the thread that makes them, and only
    // the calling thread gives its own up: every thread that serves, looks
    // up names or starts programs is made from here on.
    StartWatchdogModule();
    StartHostNameCache();
    InitSessions();
    StartChildReaper();
    if (!CreateNamedEvents(error)) {
        fprintf(stderr, "bramblex: %s\n", error.c_str());
        ReleaseInstanceLocks();
        _exit(ExitFailure);
    }

    StartSignalThread({RequestShutdown, PostReload, ConsoleResized});
    CreateTask(CtrlCHook, 1, "ctrl/c hook");
    CreateTask(ShutdownThread, 2, "shutdown");
    // Started after the choice, so that a reload never reads an unset name.
    StartUpdateThread();
    ApplyStartSettings();
    CheckRunningConditions();
    bool started = RunListener();
    EndServer(started ? ExitOk : ExitFailure);
}

}  // namespace bx
