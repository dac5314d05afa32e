#pragma once
// Start-up, listener and shutdown of the server program.
#include <atomic>
#include <cstdint>
#include <string>

#include "common/tasks/semaphore.h"

namespace bx {

inline constexpr std::string_view VersionText = "Bramblex 2.0";
inline constexpr int ListenBacklog = 5;

struct ServerState {
    std::string configFileName;          // "Bramblex.ini" or "Bramblex.tni"
    uint32_t serverPort[2] = {80, 0};
    uint8_t enable = 1;
    std::atomic<int> listenSocket[2] = {-1, -1};
    Semaphore shutdownRequest{0};
    Semaphore taskDone{0};
    std::atomic<bool> shutdownRequested{false};
    std::atomic<bool> finishNow{false};
};
ServerState& Server();

// Start-up steps.
void ReadPortSettings();
void ReadSessionSettings();  // also the reload operation
void RunListener();
// Signals ShutdownRequest (signal thread, SHUTDOWN event, the listener).
void RequestShutdown();

// The "update" thread (reload on the UPDATED event or SIGHUP).
bool StartUpdateThread();
void PostReload();        // SIGHUP: wakes the update thread
void StopUpdateThread();  // FinalShutdown's wake-up

int ServerMain(int argc, char** argv);

}  // namespace bx
