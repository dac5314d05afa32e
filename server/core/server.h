#pragma once
// Start-up, listener and shutdown of the server program.
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/tasks/semaphore.h"
#include "server/translog/translog.h"

namespace bx {

inline constexpr std::string_view VersionText = "Bramblex 2.0";
// Bursts of connections wait in the kernel's queue instead of on SYN retries.
inline constexpr int ListenBacklog = SOMAXCONN;
// The kernel hands a connection over once its first bytes are there; one
// that says nothing is handed over after about this long anyway (its
// SYN-ACK sent again once), and its session counts its times from its
// connect, as if it had been taken at once.
inline constexpr int ListenDeferSeconds = 1;
// Unsent bytes a connection's socket holds at most before it stops taking
// more (TCP_NOTSENT_LOWAT, inherited from the listener).
inline constexpr int NotSentLowWaterBytes = 128 * 1024;
inline constexpr uint32_t HighestPort = 65535;

// A line of start-up that is logged once the log is set up; a problem also
// goes to standard error when no screen shows the log.
struct StartLine {
    std::string text;  // the log line
    bool problem = false;
    std::string detail;  // added in brackets on standard error ("Address already in use")
};

struct ServerState {
    std::string configFileName;  // "Bramblex.ini" or "Bramblex.tni"
    std::atomic<int> listenSocket[2] = {-1, -1};
    Semaphore shutdownRequest{0};
    Semaphore taskDone{0};
    std::atomic<bool> shutdownRequested{false};
    std::atomic<bool> finishNow{false};
    int wakeFd = -1;                 // eventfd that cancels the listener's wait
    std::vector<StartLine> notices;  // start-up lines logged once the log is set up
    int boundSocket[2] = {-1, -1};   // bound and listening before the log starts
    std::vector<StartLine> bindLines[2];
    uint32_t drainSeconds = 30;  // longest wait for requests in progress at shutdown
};
ServerState& Server();

// Start-up steps: the settings are read (and published) before the ports
// are bound, and put in force once the server runs as its user.
void ReadStartSettings();
void ApplyStartSettings();
// Working directory, user and the system's limits; problems become notices.
void CheckRunningConditions();
// A line when descriptors or threads fall short of what maxClients needs.
std::optional<std::string> SystemLimitsProblem(uint32_t maxClients);
// Opens, binds and listens on the enabled servers' ports; the lines that
// RunListener logs for them are kept until then.
void BindServers();
// The banner, the accept loop and the drain; false when no server started.
bool RunListener();
// Logs a start-up problem; also "bramblex: text" on standard error when no
// screen shows the log, so that a service manager's journal has it.
void ReportProblem(const LogID* id, const StartLine& line);
// Signals ShutdownRequest (signal thread, SHUTDOWN event, the listener).
void RequestShutdown();
// Ends the listener's wait (the "ctrl/c hook" thread's cancel).
void CancelListener();

// The "update" thread (reload on the UPDATED event or SIGHUP).
bool StartUpdateThread();
void PostReload();        // SIGHUP: wakes the update thread
void StopUpdateThread();  // FinalShutdown's wake-up

// The named events and the reload status: created afresh at start-up,
// removed as the last act. False, with the line to show, when one of the
// names belongs to another user: the server must not start then.
bool CreateNamedEvents(std::string& refusal);
void PostFinished();
void RemoveNamedEvents();
// Waits on the SHUTDOWN event; false when it could not be created.
bool WaitShutdownEvent();
bool PostUpdatedEvent();   // false when the event could not be created
bool WaitUpdatedEvent();   // false when the event could not be created
void DrainUpdatedEvent();  // takes a pending post without waiting

// Termination steps after RunListener has returned; ends the process with status.
[[noreturn]] void EndServer(int status);

int ServerMain(int argc, char** argv);

}  // namespace bx
