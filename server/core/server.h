#pragma once
// Start-up, listener and shutdown of the server program.
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/tasks/semaphore.h"

namespace bx {

inline constexpr std::string_view VersionText = "Bramblex 2.0";
// Bursts of connections wait in the kernel's queue instead of on SYN retries.
inline constexpr int ListenBacklog = SOMAXCONN;
inline constexpr uint32_t HighestPort = 65535;

struct ServerState {
    std::string configFileName;  // "Bramblex.ini" or "Bramblex.tni"
    uint32_t serverPort[2] = {80, 0};
    uint8_t enable = 1;
    std::atomic<int> listenSocket[2] = {-1, -1};
    Semaphore shutdownRequest{0};
    Semaphore taskDone{0};
    std::atomic<bool> shutdownRequested{false};
    std::atomic<bool> finishNow{false};
    int wakeFd = -1;                   // eventfd that cancels the listener's wait
    std::vector<std::string> notices;  // start-up lines logged once the log is set up
};
ServerState& Server();

// Start-up steps.
void ReadPortSettings();
void ReadSessionSettings();  // also the reload operation
void RunListener();
// Signals ShutdownRequest (signal thread, SHUTDOWN event, the listener).
void RequestShutdown();
// Ends the listener's wait (the "ctrl/c hook" thread's cancel).
void CancelListener();

// The "update" thread (reload on the UPDATED event or SIGHUP).
bool StartUpdateThread();
void PostReload();        // SIGHUP: wakes the update thread
void StopUpdateThread();  // FinalShutdown's wake-up

// The named events: created afresh at start-up, removed as the last act.
void CreateNamedEvents();
void PostFinished();
void RemoveNamedEvents();
// Waits on the SHUTDOWN event; false when it could not be created.
bool WaitShutdownEvent();
bool PostUpdatedEvent();   // false when the event could not be created
bool WaitUpdatedEvent();   // false when the event could not be created
void DrainUpdatedEvent();  // takes a pending post without waiting

// Termination steps after RunListener has returned; never returns.
[[noreturn]] void EndServer();

int ServerMain(int argc, char** argv);

}  // namespace bx
