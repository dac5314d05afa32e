// The epoll loop that holds connections waiting for a request; its
// deadlines are kept in a heap (an entry whose time no longer matches its
// connection's deadline is stale and skipped), and each parked connection
// has a ticket so that an event that arrives for a connection already woken
// (or closed) is dropped.
#include "server/core/connection_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/net/wait_ready.h"
#include "common/tasks/tasks.h"

namespace bx {
namespace {

constexpr int LoopEventsPerWait = 256;
constexpr uint64_t WakeTicket = 0;  // the eventfd that tells of an earlier deadline or a ready owner
constexpr int LoopUrgency = 4;
constexpr size_t StaleDeadlinesKept = 1024;

struct Parked {
    int socket;
    ParkedConnection* owner;
    int64_t deadlineMs;  // 0: none
};

using Deadline = std::pair<int64_t, uint64_t>;  // time, ticket

struct Loop {
    int epoll = -1;
    int wake = -1;
    std::mutex lock;
    std::unordered_map<uint64_t, Parked> parked;  // by ticket
    std::vector<uint64_t> ready;                   // parked with their bytes in hand
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> deadlines;
    uint64_t nextTicket = 1;
    std::once_flag started;
    bool startedOk = false;
};

Loop& TheLoop() {
    static Loop* loop = new Loop;  // the thread outlives main
    return *loop;
}

// Lock held: the owner of a ticket still parked, taken out of the table.
ParkedConnection* Take(Loop& loop, uint64_t ticket) {
    auto it = loop.parked.find(ticket);
    if (it == loop.parked.end()) return nullptr;
    ParkedConnection* owner = it->second.owner;
    loop.parked.erase(it);
    return owner;
}

// One epoll wake-up per arming: a connection that waits on is armed again.
// One that waits to write is not woken by a client's half close (that stays
// reported, and would spin the loop): its errors and hang-ups still come.
bool Arm(Loop& loop, int socket, uint64_t ticket, int operation, bool write = false) {
    epoll_event event{};
    event.events = (write ? EPOLLOUT : EPOLLIN | EPOLLRDHUP) | EPOLLONESHOT;
    event.data.u64 = ticket;
    return epoll_ctl(loop.epoll, operation, socket, &event) == 0;
}

// Loop thread: the owner took what it could; it wakes, or waits on.
void OnReadable(Loop& loop, uint64_t ticket, std::vector<ParkedConnection*>& woken) {
    Parked parked;
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        auto it = loop.parked.find(ticket);
        if (it == loop.parked.end()) return;
        parked = it->second;
    }
    // Only this thread takes a ticket out once it is armed: the entry stays.
    int64_t deadline = parked.deadlineMs;
    const bool wake = parked.owner->Readable(deadline);
    if (!wake) {
        {
            std::lock_guard<std::mutex> guard(loop.lock);
            Parked& entry = loop.parked[ticket];
            entry.deadlineMs = deadline;
            if (deadline > 0 && deadline != parked.deadlineMs) loop.deadlines.emplace(deadline, ticket);
        }
        if (Arm(loop, parked.socket, ticket, EPOLL_CTL_MOD, parked.owner->Writing())) return;
    }
    std::lock_guard<std::mutex> guard(loop.lock);
    if (ParkedConnection* owner = Take(loop, ticket)) woken.push_back(owner);
}

// Lock held: a woken connection leaves its deadlines behind in the heap;
// once stale entries are most of it, it is built anew from the table.
void DropStaleDeadlines(Loop& loop) {
    if (loop.deadlines.size() <= 2 * loop.parked.size() + StaleDeadlinesKept) return;
    std::vector<Deadline> live;
    live.reserve(loop.parked.size());
    for (const auto& [ticket, parked] : loop.parked)
        if (parked.deadlineMs > 0) live.emplace_back(parked.deadlineMs, ticket);
    loop.deadlines = decltype(loop.deadlines)(std::greater<Deadline>(), std::move(live));
}

void RunLoop() {
    Loop& loop = TheLoop();
    epoll_event events[LoopEventsPerWait];
    std::vector<ParkedConnection*> woken;
    std::vector<uint64_t> ready;
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> guard(loop.lock);
            if (!loop.deadlines.empty()) {
                int64_t left = loop.deadlines.top().first - MonotonicMs();
                timeout = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT_MAX));
            }
        }
        int n = epoll_wait(loop.epoll, events, LoopEventsPerWait, timeout);
        if (n < 0 && errno != EINTR) return;
        woken.clear();
        for (int i = 0; i < n; ++i) {
            uint64_t ticket = events[i].data.u64;
            if (ticket == WakeTicket) {
                uint64_t count;
                [[maybe_unused]] ssize_t r = ::read(loop.wake, &count, sizeof count);  // only the wake-up mattered
                continue;
            }
            OnReadable(loop, ticket, woken);
        }
        {
            std::lock_guard<std::mutex> guard(loop.lock);
            ready.swap(loop.ready);
        }
        // One whose socket was reported too was served above: it finds nothing new.
        for (uint64_t ticket : ready) OnReadable(loop, ticket, woken);
        ready.clear();
        {
            std::lock_guard<std::mutex> guard(loop.lock);
            const int64_t now = MonotonicMs();
            while (!loop.deadlines.empty() && loop.deadlines.top().first <= now) {
                auto [time, ticket] = loop.deadlines.top();
                loop.deadlines.pop();
                auto it = loop.parked.find(ticket);
                if (it == loop.parked.end() || it->second.deadlineMs != time) continue;  // stale
                if (ParkedConnection* owner = Take(loop, ticket)) woken.push_back(owner);
            }
            DropStaleDeadlines(loop);
        }
        for (ParkedConnection* owner : woken) owner->Wake();
    }
}

}  // namespace

bool StartConnectionLoop() {
    Loop& loop = TheLoop();
    std::call_once(loop.started, [&loop] {
        loop.epoll = epoll_create1(EPOLL_CLOEXEC);
        loop.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (loop.epoll < 0 || loop.wake < 0) return;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = WakeTicket;
        if (epoll_ctl(loop.epoll, EPOLL_CTL_ADD, loop.wake, &event) != 0) return;
        loop.startedOk = CreateTask(RunLoop, LoopUrgency, "connections");
    });
    return loop.startedOk;
}

bool ParkConnection(int socket, ParkedConnection* owner, int64_t deadlineMs, bool& registered, bool readyNow) {
    Loop& loop = TheLoop();
    if (!loop.startedOk || socket < 0) return false;
    const bool wasRegistered = registered;
    registered = true;  // written before arming: once armed, the owner may run elsewhere
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        ticket = loop.nextTicket++;
        loop.parked.emplace(ticket, Parked{socket, owner, deadlineMs > 0 ? deadlineMs : 0});
    }
    bool armed = Arm(loop, socket, ticket, wasRegistered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD);
    if (!armed && wasRegistered && errno == ENOENT) armed = Arm(loop, socket, ticket, EPOLL_CTL_ADD);
    if (!armed) {
        std::lock_guard<std::mutex> guard(loop.lock);
        Take(loop, ticket);  // never armed: nobody else can have it
        registered = wasRegistered;
        return false;
    }
    // From here on only the loop's own state is touched.
    bool tellLoop = false;
    if (deadlineMs > 0 || readyNow) {
        std::lock_guard<std::mutex> guard(loop.lock);
        if (loop.parked.count(ticket) != 0) {
            if (deadlineMs > 0) {
                tellLoop = loop.deadlines.empty() || deadlineMs < loop.deadlines.top().first;
                loop.deadlines.emplace(deadlineMs, ticket);
            }
            if (readyNow) {
                loop.ready.push_back(ticket);
                tellLoop = true;
            }
        }
    }
    if (tellLoop) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(loop.wake, &one, sizeof one);  // full: the loop wakes anyway
    }
    return true;
}

size_t ParkedCount() {
    Loop& loop = TheLoop();
    std::lock_guard<std::mutex> guard(loop.lock);
    return loop.parked.size();
}

}  // namespace bx
