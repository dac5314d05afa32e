// The server's main routine: module start, the control threads, the port settings.
#include <sys/eventfd.h>
#include <sys/resource.h>

#include "common/config/config_choice.h"
#include "common/config/schema.h"
#include "common/console/console.h"
#include "common/tasks/fatal.h"
#include "common/tasks/signals.h"
#include "common/tasks/tasks.h"
#include "server/content/mime.h"
#include "server/core/hostnames.h"
#include "server/core/server.h"
#include "server/core/sessions.h"
#include "server/core/watchdog.h"
#include "server/http/cgi.h"
#include "server/http/common_log.h"
#include "server/translog/translog.h"

namespace bx {
namespace {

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

void ReadPortSettings() {
    ServerState& s = Server();
    VellumHandle file = Vellum_OpenINIFile(s.configFileName);
    if (Vellum_INIValid(file)) {
        s.enable = schema::ReadByte(file, schema::Enable).value_or(schema::DefaultEnable);
        if (auto pair = schema::ReadPortPair(file, schema::ServerPort2)) {
            s.serverPort[0] = pair->first;
            s.serverPort[1] = pair->second;
        } else {
            s.serverPort[0] = schema::ReadCardinal(file, schema::ServerPort).value_or(schema::DefaultServerPort);
            s.serverPort[1] = schema::DefaultSecondPort;
        }
    } else if (!Vellum_FileMissing(file)) {
        s.notices.push_back("Configuration file " + s.configFileName + " is not valid (" + Vellum_INIError(file) +
                            "), using defaults");
    }
    Vellum_CloseINIFile(file);
    ReadSessionSettings();
}

int ServerMain(int argc, char** argv) {
    BlockServerSignals();  // before any thread exists
    RaiseFileLimit();

    InitTasks();
    InitConsole();
    InitTransactionLog();
    InitHTTPModule();
    LoadMIMETypes();
    StartWatchdogModule();
    StartHostNameCache();
    InitSessions();
    StartChildReaper();

    ServerState& s = Server();
    s.serverPort[0] = schema::DefaultServerPort;
    s.enable = schema::DefaultEnable;
    s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wakeFd < 0) FatalError("Cannot create the listener's wake-up descriptor");  // nothing could stop it
    CreateNamedEvents();

    StartSignalThread({RequestShutdown, PostReload, ConsoleResized});
    CreateTask(CtrlCHook, 1, "ctrl/c hook");
    CreateTask(ShutdownThread, 2, "shutdown");

    s.configFileName = ChooseServerConfigFile(JoinCommandLine(argc, argv));
    // Started after the choice, so that a reload never reads an unset name.
    StartUpdateThread();
    ReadPortSettings();
    RunListener();
    EndServer();
}

}  // namespace bx
