// Reaps CGI children that were still running when their output ended, so
// that no session ever blocks in waitpid and no zombie stays behind. Only
// the pids handed over are waited for: a CGI child still known to a
// session is never reaped here, so a kill cannot reach a recycled pid.
#include <sys/wait.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/tasks/tasks.h"
#include "server/http/cgi.h"
#include "server/http/cgi_parts.h"

namespace bx {

namespace {

constexpr auto ReapInterval = std::chrono::milliseconds(50);
constexpr int ReaperUrgency = 2;

// Never destroyed: the reaper thread waits on it until the process ends.
struct ReaperState {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<pid_t> pending;
    bool running = false;
};

ReaperState& State() {
    static ReaperState* state = new ReaperState;
    return *state;
}

bool Reaped(pid_t pid) {
    int status;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r == pid || (r < 0 && errno == ECHILD);
}

void ReaperBody() {
    ReaperState& s = State();
    std::unique_lock<std::mutex> guard(s.lock);
    for (;;) {
        s.wake.wait(guard, [&] { return !s.pending.empty(); });
        std::erase_if(s.pending, Reaped);
        if (!s.pending.empty()) s.wake.wait_for(guard, ReapInterval);
    }
}

}  // namespace

void StartChildReaper() {
    ReaperState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.running) s.running = CreateTask(ReaperBody, ReaperUrgency, "child reaper");
}

void ReapChild(pid_t pid) {
    if (pid <= 0 || Reaped(pid)) return;
    StartChildReaper();
    ReaperState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.pending.push_back(pid);
    // Without a reaper thread every later run sweeps the list instead.
    if (!s.running) std::erase_if(s.pending, Reaped);
    s.wake.notify_one();
}

size_t PendingChildren() {
    ReaperState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.pending.size();
}

}  // namespace bx
