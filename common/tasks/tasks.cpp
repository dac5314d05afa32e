/*
 * Starts detached threads and counts them under one mutex, so that creation is refused at the
 * limit. CreateTask takes a place in the count, then passes a heap record to StartProcedure, which
 * names the thread, sets its nice value, runs the body and gives the place back. Nothing joins
 * these threads, so a fallen count means that a body is done, not that its thread has fully ended.
 */
#include "common/tasks/tasks.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "common/tasks/alternate_stack.h"
#include "common/tasks/thread_memory.h"

namespace bx {
namespace {

struct Registry {
    std::mutex master;  // guards what follows; nothing else is taken or called under it
    int count = 0;
    int limit = MaxTasks;
    bool started = false;
};

Registry& Reg() {
    static Registry* registry = new Registry;  // never destroyed: threads outlive main
    return *registry;
}

thread_local std::string currentName;

struct StartRecord {
    std::function<void()> body;
    std::string name;
    int urgency;
};

bool CanRaisePriority() {
    struct rlimit lim {};
    // The lowest nice value allowed is 20 minus this limit, so 21 is the first that permits -1.
    if (getrlimit(RLIMIT_NICE, &lim) == 0 && lim.rlim_cur > 20) return true;
    return geteuid() == 0;
}

// 3 is the process's own nice value; 2 is +1, 1 is +2; 4 and 5 are -1 and
// -2 only when the process may raise priority. Failures are ignored.
void ApplyUrgency(int urgency) {
    // getpriority may rightly return -1, so only errno, cleared beforehand, tells a failure from a
    // nice value.
    errno = 0;
    int base = getpriority(PRIO_PROCESS, 0);
    if (errno != 0) return;
    int delta = 0;
    if (urgency <= 1)
        delta = 2;
    else if (urgency == 2)
        delta = 1;
    else if (urgency >= 4 && CanRaisePriority())
        delta = urgency >= 5 ? -2 : -1;
    if (delta == 0) return;
    // On Linux the nice value is per thread when addressed by thread id.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::clamp(base + delta, -20, 19));
}

void* StartProcedure(void* arg) {
    StartRecord* record = static_cast<StartRecord*>(arg);
    std::function<void()> body = std::move(record->body);
    currentName = record->name;
    // Longer names make pthread_setname_np fail, hence the cut; currentName keeps the full text.
    pthread_setname_np(pthread_self(), record->name.substr(0, TaskNameLength).c_str());
    ApplyUrgency(record->urgency);
    delete record;
    {
        AlternateSignalStack signalStack;  // a crash on this thread is still reported
        body();
        // Destroys what the body captured while the task still counts and its signal stack is in
        // place.
        body = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(Reg().master);
        --Reg().count;
    }
    ReleaseFinishedThreadMemory();
    return nullptr;
}

}  // namespace

void InitTasks() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.master);
    if (r.started) return;
    r.started = true;
    r.count = 1;  // the main thread
    currentName = "*MAIN*";
}

bool CreateTask(std::function<void()> body, int urgency, std::string_view name) {
    InitTasks();
    Registry& r = Reg();
    {
        // The place is taken before the thread exists, so two callers cannot both pass the check
        // for the last one. A failed start below gives it back.
        std::lock_guard<std::mutex> guard(r.master);
        if (r.count >= r.limit) return false;
        ++r.count;
    }
    auto* record = new StartRecord{std::move(body), std::string(name), urgency};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, TaskStackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, StartProcedure, record);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete record;
        std::lock_guard<std::mutex> guard(r.master);
        --r.count;
        return false;
    }
    return true;
}

int TaskCount() {
    InitTasks();
    std::lock_guard<std::mutex> guard(Reg().master);
    return Reg().count;
}

void SetTaskLimitForTesting(int limit) {
    InitTasks();
    std::lock_guard<std::mutex> guard(Reg().master);
    // Running threads are not touched: with a limit under the current count, CreateTask just fails
    // until enough of them end.
    Reg().limit = limit > 0 ? limit : MaxTasks;
}

std::string CurrentTaskName() { return currentName; }

void Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

uint64_t MillisecondCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace bx
