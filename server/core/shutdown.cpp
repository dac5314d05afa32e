// The end of the process once the listener has returned.
#include <stdio.h>
#include <unistd.h>

#include "common/console/console.h"
#include "server/core/instance_lock.h"
#include "server/core/server.h"
#include "server/core/watchdog.h"
#include "server/translog/translog.h"

namespace bx {
namespace {

// Each wait is bounded: the process must end even when a thread that
// should signal never does (e.g. the listener returned before any request).
constexpr int32_t TaskDoneLimitMs = 2000;

void FinalShutdown() {
    ServerState& s = Server();
    // The update thread must see the request when it wakes, and the
    // "ctrl/c hook" thread gets one more request so that it ends as well.
    s.shutdownRequested.store(true);
    s.finishNow.store(true);
    RequestShutdown();
    StopUpdateThread();
    s.taskDone.TimedWait(TaskDoneLimitMs);
    s.taskDone.TimedWait(TaskDoneLimitMs);
}

}  // namespace

void EndServer(int status) {
    FinalShutdown();
    StopWatchdogModule();
    CloseTransactionLog();
    // FINISHED comes after the disk logs are committed: a waiter may read them.
    PostFinished();
    RemoveNamedEvents();
    ReleaseInstanceLocks();
    fflush(stdout);
    ResetTerminal();
    fflush(stdout);
    _exit(status);
}

}  // namespace bx
