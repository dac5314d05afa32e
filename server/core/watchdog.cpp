/*
 * Runs an action when a timer goes without a Kick for its whole time-out. Timers sit in a list
 * ordered by expiry; the watchdog thread takes off the entries that are due and queues them, and
 * the killer thread runs their actions one at a time. Stop has to find an entry in the list, in
 * the queue or running before it can free it. The base lock and the queue lock are taken while the
 * list lock is held, so neither may be held while taking the list lock.
 */
#include "server/core/watchdog.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/tasks/semaphore.h"
#include "common/tasks/tasks.h"

namespace bx {

struct WatchdogEntry {
    WatchdogEntry* previous = nullptr;
    WatchdogEntry* next = nullptr;
    uint32_t delay = 0;    // seconds after the predecessor's expiry (or the base time)
    uint32_t timeout = 0;  // used at every restart
    std::function<void()> action;
    bool inList = false;  // list lock
    bool queued = false;  // queue lock
    bool paused = false;  // list lock
};

namespace {

// The thread wakes every second even when the first expiry is further away,
// so that an entry inserted with a shorter time-out (a lowered Timeout after
// a reload) is never held up by a long sleep in progress.
constexpr uint32_t MaxSleepSeconds = 1;

struct Watchdog {
    std::mutex listLock;
    WatchdogEntry* first = nullptr;
    WatchdogEntry* last = nullptr;
    // The sum of all delays: expiries at 2, 5 and 5 seconds are stored as 2, 3 and 0 with a total
    // of 5.
    uint32_t total = 0;  // expiry of the last entry

    std::mutex baseLock;
    bool sleeping = false;
    uint64_t baseTime = 0;

    std::mutex queueLock;
    std::condition_variable actionDone;
    std::deque<WatchdogEntry*> killQueue;
    WatchdogEntry* running = nullptr;  // entry whose action the killer runs now
    Semaphore killSignal{0};

    std::atomic<bool> stop{false};
    SecondsClock* clock = nullptr;  // set once, before the threads start
    std::once_flag started;
    bool startedOk = false;
};

Watchdog& TheWatchdog() {
    static Watchdog* w = new Watchdog;  // threads outlive main
    return *w;
}

uint64_t NowSeconds() { return TheWatchdog().clock->Now(); }

uint32_t Minus(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

// List lock held.
void Insert(Watchdog& w, WatchdogEntry* entry, uint32_t seconds) {
    uint64_t t = seconds;
    {
        std::lock_guard<std::mutex> base(w.baseLock);
        // The thread takes off the whole sleep when it wakes, so the part already slept is added
        // here: 5 seconds asked 1 second into a sleep are stored as 6.
        if (w.sleeping) t += NowSeconds() - w.baseTime;  // measured from the start of the sleep
    }
    uint32_t target = static_cast<uint32_t>(std::min<uint64_t>(t, UINT32_MAX));
    WatchdogEntry* current = w.last;
    uint32_t cum = w.total;
    // Walks back from the end; on leaving, cum is the expiry of current, or 0 at the front. Equal
    // expiries stay in order of insertion because the test is strict.
    while (current != nullptr && target < cum) {
        cum = Minus(cum, current->delay);
        current = current->previous;
    }
    // With expiries 2 and 6 (delays 2 and 4), a target of 5 gets delay 3, and the entry after it
    // goes from 4 to 1, so it still expires at 6.
    entry->delay = Minus(target, cum);
    entry->previous = current;
    entry->next = current != nullptr ? current->next : w.first;
    if (current != nullptr)
        current->next = entry;
    else
        w.first = entry;
    if (entry->next != nullptr) {
        entry->next->previous = entry;
        entry->next->delay = Minus(entry->next->delay, entry->delay);
    } else {
        w.last = entry;
        w.total += entry->delay;
    }
    entry->inList = true;
}

// List lock held.
void Remove(Watchdog& w, WatchdogEntry* entry) {
    if (entry->previous != nullptr)
        entry->previous->next = entry->next;
    else
        w.first = entry->next;
    if (entry->next != nullptr) {
        entry->next->previous = entry->previous;
        // The successor takes over the removed delay, so no later expiry moves and the total
        // stays.
        entry->next->delay += entry->delay;
    } else {
        w.last = entry->previous;
        w.total = Minus(w.total, entry->delay);
    }
    entry->previous = entry->next = nullptr;
    entry->inList = false;
}

void WatchdogThread() {
    Watchdog& w = TheWatchdog();
    uint32_t sleep = 0;
    while (!w.stop.load()) {
        uint32_t elapsed = 0;
        if (sleep > 0) {
            uint64_t base = NowSeconds();
            {
                std::lock_guard<std::mutex> lock(w.baseLock);
                w.baseTime = base;
                w.sleeping = true;
            }
            w.clock->Sleep(sleep);
            uint64_t now = NowSeconds();
            {
                std::lock_guard<std::mutex> lock(w.baseLock);
                w.sleeping = false;
            }
            elapsed = static_cast<uint32_t>(std::min<uint64_t>(now - base, UINT32_MAX));
        }
        std::lock_guard<std::mutex> list(w.listLock);
        // Delays 1, 0 and 2 with 2 seconds elapsed: the first two come off, 1 second is left over,
        // and the third is cut to 1 below.
        while (w.first != nullptr && w.first->delay <= elapsed) {
            WatchdogEntry* entry = w.first;
            elapsed -= entry->delay;
            w.first = entry->next;
            if (w.first != nullptr)
                w.first->previous = nullptr;
            else
                w.last = nullptr;
            w.total = Minus(w.total, entry->delay);
            entry->next = nullptr;
            entry->inList = false;
            {
                // Queued before the list lock is let go: Stop takes that lock first, so it finds
                // the entry either in the list or in the queue, not between them.
                std::lock_guard<std::mutex> queue(w.queueLock);
                entry->queued = true;
                w.killQueue.push_back(entry);
            }
            w.killSignal.Signal();
        }
        if (w.first != nullptr) {
            // Cannot wrap: the loop ended because this delay is greater than elapsed. At least 1
            // is left, so the next pass does sleep.
            w.first->delay -= elapsed;
            w.total = Minus(w.total, elapsed);
            sleep = std::min(w.first->delay, MaxSleepSeconds);
        } else {
            w.total = 0;
            sleep = 1;
        }
    }
}

void KillerThread() {
    Watchdog& w = TheWatchdog();
    while (!w.stop.load()) {
        w.killSignal.Wait();
        if (w.stop.load()) break;
        WatchdogEntry* entry = nullptr;
        {
            std::lock_guard<std::mutex> queue(w.queueLock);
            if (w.killQueue.empty()) continue;  // cancelled before its turn
            entry = w.killQueue.front();
            w.killQueue.pop_front();
            entry->queued = false;
            // Set under the same lock as the removal from the queue, so Stop cannot miss an entry
            // that is about to run.
            w.running = entry;
        }
        // No lock is held here, so an action may start or kick timers. It must not stop its own
        // timer, since Stop would wait for the very thread it is on.
        if (entry->action) entry->action();
        {
            std::lock_guard<std::mutex> queue(w.queueLock);
            w.running = nullptr;
        }
        w.actionDone.notify_all();
    }
}

}  // namespace

bool StartWatchdogModule(SecondsClock& clock) {
    Watchdog& w = TheWatchdog();
    std::call_once(w.started, [&w, &clock] {
        w.clock = &clock;
        bool a = CreateTask(WatchdogThread, 4, "watchdog");
        bool b = CreateTask(KillerThread, 4, "killer");
        w.startedOk = a && b;
    });
    return w.startedOk;
}

// Wakes the killer so that it sees the flag; the watchdog thread sees it after its current sleep.
// Neither is waited for.
void StopWatchdogModule() {
    Watchdog& w = TheWatchdog();
    w.stop.store(true);
    w.killSignal.Signal();
}

WatchdogTimer::WatchdogTimer(uint32_t timeoutSeconds, std::function<void()> action) : entry_(new WatchdogEntry) {
    entry_->timeout = timeoutSeconds;
    entry_->action = std::move(action);
    Watchdog& w = TheWatchdog();
    std::lock_guard<std::mutex> list(w.listLock);
    Insert(w, entry_, entry_->timeout);
}

void WatchdogTimer::Kick() {
    WatchdogEntry* entry = entry_;
    if (entry == nullptr) return;
    Watchdog& w = TheWatchdog();
    std::lock_guard<std::mutex> list(w.listLock);
    if (!entry->inList) return;  // expired entries are not restarted
    Remove(w, entry);
    Insert(w, entry, entry->timeout);
}

bool WatchdogTimer::Pause() {
    WatchdogEntry* entry = entry_;
    if (entry == nullptr) return false;
    Watchdog& w = TheWatchdog();
    std::lock_guard<std::mutex> list(w.listLock);
    // An entry outside the list is either paused or expired, and the flag tells which.
    if (!entry->inList) return entry->paused;
    Remove(w, entry);
    entry->paused = true;
    return true;
}

void WatchdogTimer::Resume(uint32_t secondsLeft) {
    WatchdogEntry* entry = entry_;
    if (entry == nullptr) return;
    Watchdog& w = TheWatchdog();
    std::lock_guard<std::mutex> list(w.listLock);
    if (!entry->paused) return;
    entry->paused = false;
    Insert(w, entry, secondsLeft);
}

void WatchdogTimer::Stop() {
    WatchdogEntry* entry = entry_;
    if (entry == nullptr) return;
    Watchdog& w = TheWatchdog();
    {
        std::lock_guard<std::mutex> list(w.listLock);
        if (entry->inList) Remove(w, entry);
    }
    {
        std::unique_lock<std::mutex> queue(w.queueLock);
        if (entry->queued) {
            // Its semaphore signal stays; the killer then finds nothing to do.
            w.killQueue.erase(std::find(w.killQueue.begin(), w.killQueue.end(), entry));
            entry->queued = false;
            w.actionDone.notify_all();
        }
        // Out of both list and queue, the entry can no longer start to run; only a run already in
        // progress has to end before the delete.
        w.actionDone.wait(queue, [&] { return w.running != entry; });
    }
    delete entry;
    entry_ = nullptr;
}

void WaitWatchdogActionsDone() {
    Watchdog& w = TheWatchdog();
    std::unique_lock<std::mutex> queue(w.queueLock);
    // The entry being run has already left the queue, so an empty queue alone does not mean idle.
    w.actionDone.wait(queue, [&] { return w.killQueue.empty() && w.running == nullptr; });
}

}  // namespace bx
