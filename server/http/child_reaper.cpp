// Reaps CGI children that were still running when their output ended, so
// that no session ever blocks in waitpid and no zombie stays behind. Only
// the pids handed over are waited for: a CGI child still known to a
// session is never reaped here, so a kill cannot reach a recycled pid.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/wait.h>
#include <vector>

#include "common/tasks/tasks.h"
#include "server/http/cgi.h"
#include "server/http/cgi_parts.h"

namespace bx {

namespace {

constexpr auto ReapInterval = std::chrono::milliseconds(50);
constexpr int ReaperUrgency = 2;

std::mutex reaperLock;
std::condition_variable reaperWake;
std::vector<pid_t> pending;
bool reaperRunning = false;

bool Reaped(pid_t pid) {
    int status;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r == pid || (r < 0 && errno == ECHILD);
}

// Lock held.
void SweepPending() {
    std::erase_if(pending, Reaped);
}

void ReaperBody() {
    std::unique_lock<std::mutex> guard(reaperLock);
    for (;;) {
        reaperWake.wait(guard, [] { return !pending.empty(); });
        SweepPending();
        if (!pending.empty()) reaperWake.wait_for(guard, ReapInterval);
    }
}

}  // namespace

void StartChildReaper() {
    std::lock_guard<std::mutex> guard(reaperLock);
    if (!reaperRunning) reaperRunning = CreateTask(ReaperBody, ReaperUrgency, "child reaper");
}

void ReapChild(pid_t pid) {
    if (pid <= 0 || Reaped(pid)) return;
    StartChildReaper();
    std::lock_guard<std::mutex> guard(reaperLock);
    pending.push_back(pid);
    // Without a reaper thread every later run sweeps the list instead.
    if (!reaperRunning) SweepPending();
    reaperWake.notify_one();
}

size_t PendingChildren() {
    std::lock_guard<std::mutex> guard(reaperLock);
    return pending.size();
}

}  // namespace bx
