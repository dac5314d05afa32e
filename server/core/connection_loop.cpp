// The epoll loops that hold connections waiting for a request, one per CPU
// the process may run on. Each has its own lock, its deadlines in a heap (an
// entry whose time no longer matches its connection's deadline is stale and
// skipped) and a ticket per parked connection, so that an event that
// arrives for a connection already woken (or closed) is dropped. A
// descriptor parked for the first time goes to the loop of the thread that
// parks it (an accepted connection stays on the loop that accepted it,
// unless that loop holds many more than another), or to the next loop in
// turn from any other thread; while registered it keeps its loop.
#include "server/core/connection_loop.h"

#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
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
constexpr int MaxLoops = 16;  // more loops than this only add lock traffic on the shared tables
constexpr int MaxListeners = 2;
// Listening sockets' tickets, above any a parked connection can reach.
constexpr uint64_t ListenerTicket = UINT64_MAX - MaxListeners;
// Which loop a descriptor is registered with, for descriptors below this;
// larger ones go by their number.
constexpr int TrackedDescriptors = 1 << 20;
constexpr int DescriptorChunk = 4096;
constexpr uint8_t NoLoop = 0xff;
// A loop that accepts a connection keeps it unless it holds this many more
// than the lightest loop: a burst of connects that one loop takes is spread.
constexpr size_t BalanceSlack = 8;

struct Parked {
    int socket;
    ParkedConnection* owner;
    int64_t deadlineMs;  // 0: none
    bool armedToWrite;   // what its registration waits for now
};

using Deadline = std::pair<int64_t, uint64_t>;  // time, ticket

struct Loop {
    int epoll = -1;
    int wake = -1;
    std::mutex lock;
    std::unordered_map<uint64_t, Parked> parked;  // by ticket
    std::atomic<size_t> parkedCount{0};           // its size, read without the lock
    std::vector<uint64_t> ready;                   // parked with their bytes in hand
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> deadlines;
    uint64_t nextTicket = 1;
    // The listening sockets while this loop accepts; only its thread (and
    // StopAccepting) touch them, under acceptLock, taken before lock.
    std::mutex acceptLock;
    bool accepting = false;
    bool listenerWatched[MaxListeners] = {};
    int64_t acceptResumeMs = 0;  // out of descriptors: when the listeners are watched again (0: they are)
};

struct Loops {
    std::once_flag started;
    std::vector<Loop*> loops;  // running ones; fixed once started
    std::atomic<uint32_t> nextLoop{0};
    // The listeners, set while the loops accept.
    int listeners[MaxListeners] = {-1, -1};
    ConnectionAcceptor* acceptor = nullptr;
    std::mutex acceptLock;  // StartAccepting against StopAccepting
    // The loop of a registered descriptor, in chunks made on first use.
    std::atomic<std::atomic<uint8_t>*> registry[TrackedDescriptors / DescriptorChunk] = {};
};

Loops& TheLoops() {
    static Loops* loops = new Loops;  // the threads outlive main
    return *loops;
}

thread_local int currentLoop = -1;  // the index of the loop whose thread this is

// The CPUs the process may run on: a server pinned to one CPU runs one loop.
int LoopCountWanted() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::clamp(cpus, 1, MaxLoops);
}

std::atomic<uint8_t>* RegistrySlot(Loops& all, int fd) {
    if (fd < 0 || fd >= TrackedDescriptors) return nullptr;
    std::atomic<std::atomic<uint8_t>*>& chunk = all.registry[fd / DescriptorChunk];
    std::atomic<uint8_t>* slots = chunk.load(std::memory_order_acquire);
    if (slots == nullptr) {
        auto* made = new std::atomic<uint8_t>[DescriptorChunk];
        for (int i = 0; i < DescriptorChunk; ++i) made[i].store(NoLoop, std::memory_order_relaxed);
        if (chunk.compare_exchange_strong(slots, made, std::memory_order_acq_rel)) {
            slots = made;
        } else {
            delete[] made;  // another thread made it first: slots holds it
        }
    }
    return &slots[fd % DescriptorChunk];
}

// The loop for fd: its own while registered, else this thread's loop or the next in turn.
size_t LoopIndexFor(Loops& all, int fd, bool registered) {
    const size_t count = all.loops.size();
    std::atomic<uint8_t>* slot = RegistrySlot(all, fd);
    if (slot == nullptr) return static_cast<size_t>(fd) % count;
    if (registered) {
        const uint8_t index = slot->load(std::memory_order_relaxed);
        if (index < count) return index;
    }
    size_t index = currentLoop >= 0 ? static_cast<size_t>(currentLoop)
                                    : all.nextLoop.fetch_add(1, std::memory_order_relaxed) % count;
    if (currentLoop >= 0 && count > 1) {
        size_t lightest = index;
        for (size_t i = 0; i < count; ++i)
            if (all.loops[i]->parkedCount.load(std::memory_order_relaxed) <
                all.loops[lightest]->parkedCount.load(std::memory_order_relaxed))
                lightest = i;
        if (all.loops[index]->parkedCount.load(std::memory_order_relaxed) >
            all.loops[lightest]->parkedCount.load(std::memory_order_relaxed) + BalanceSlack)
            index = lightest;
    }
    slot->store(static_cast<uint8_t>(index), std::memory_order_relaxed);
    return index;
}

// Lock held: the owner of a ticket still parked, taken out of the table.
ParkedConnection* Take(Loop& loop, uint64_t ticket) {
    auto it = loop.parked.find(ticket);
    if (it == loop.parked.end()) return nullptr;
    ParkedConnection* owner = it->second.owner;
    loop.parked.erase(it);
    loop.parkedCount.store(loop.parked.size(), std::memory_order_relaxed);
    return owner;
}

// Edge-triggered: a connection that waits on after its bytes were taken
// (or its output went) needs no new arming, so a request answered in the
// loop costs no epoll call. An event that comes while its owner runs
// elsewhere finds no ticket and is dropped; parking again re-arms it with a
// new ticket, which reports what is there already. One that waits to write
// is not woken by a client's half close (that stays reported, and would
// spin the loop): its errors and hang-ups still come.
bool Arm(Loop& loop, int socket, uint64_t ticket, int operation, bool write = false) {
    epoll_event event{};
    event.events = (write ? EPOLLOUT : EPOLLIN | EPOLLRDHUP) | EPOLLET;
    event.data.u64 = ticket;
    // The system call itself, not the C library's wrapper: ThreadSanitizer's
    // wrapper counts a re-arming as a read of the socket that nothing orders
    // before the loop's close of it, once the loop has woken the owner. What
    // the loop reads of the owner is ordered by the loop's lock (the ticket
    // is entered before the arming), and the kernel holds its own reference
    // to the socket for the length of the call.
    return syscall(SYS_epoll_ctl, loop.epoll, operation, socket, &event) == 0;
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
        const bool write = parked.owner->Writing();
        const bool again = parked.owner->MoreNow();
        {
            std::lock_guard<std::mutex> guard(loop.lock);
            Parked& entry = loop.parked[ticket];
            entry.deadlineMs = deadline;
            entry.armedToWrite = write;
            if (deadline > 0 && deadline != parked.deadlineMs) loop.deadlines.emplace(deadline, ticket);
            if (again) loop.ready.push_back(ticket);  // the edge already passed: no event would come
        }
        if (write == parked.armedToWrite || Arm(loop, parked.socket, ticket, EPOLL_CTL_MOD, write)) return;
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

// Loop thread, acceptLock held: the listeners in (or out of) this loop's epoll.
void WatchListeners(Loop& loop, bool watch) {
    const Loops& all = TheLoops();
    for (int i = 0; i < MaxListeners; ++i) {
        if (all.listeners[i] < 0 || loop.listenerWatched[i] == watch) continue;
        epoll_event event{};
        // Level-triggered, and only one of the waiting loops woken per connection.
        event.events = EPOLLIN | EPOLLEXCLUSIVE;
        event.data.u64 = ListenerTicket + static_cast<uint64_t>(i);
        const bool done = watch ? epoll_ctl(loop.epoll, EPOLL_CTL_ADD, all.listeners[i], &event) == 0
                                : epoll_ctl(loop.epoll, EPOLL_CTL_DEL, all.listeners[i], nullptr) == 0;
        if (done) loop.listenerWatched[i] = watch;
    }
}

// Loop thread: connections wait on a listener.
void OnListener(Loop& loop, int index) {
    std::lock_guard<std::mutex> guard(loop.acceptLock);
    if (!loop.accepting || loop.acceptResumeMs != 0) return;
    const Loops& all = TheLoops();
    const uint32_t pauseMs = all.acceptor->Accept(index, all.listeners[index]);
    if (pauseMs == 0) return;
    WatchListeners(loop, false);
    loop.acceptResumeMs = MonotonicMs() + pauseMs;
}

// Loop thread: how long the wait may last, for the accept's pause.
int AcceptWaitLimit(Loop& loop, int timeout) {
    std::lock_guard<std::mutex> guard(loop.acceptLock);
    if (loop.acceptResumeMs == 0) return timeout;
    const int64_t now = MonotonicMs();
    if (now >= loop.acceptResumeMs) {
        loop.acceptResumeMs = 0;
        if (loop.accepting) WatchListeners(loop, true);
        return timeout;
    }
    const int left = static_cast<int>(std::min<int64_t>(loop.acceptResumeMs - now, INT_MAX));
    return timeout < 0 ? left : std::min(timeout, left);
}

void RunLoop(Loop& loop, int index) {
    currentLoop = index;
    epoll_event events[LoopEventsPerWait];
    std::vector<ParkedConnection*> woken;
    std::vector<uint64_t> ready;
    bool listenersReady[MaxListeners] = {};
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> guard(loop.lock);
            if (!loop.ready.empty()) {
                timeout = 0;  // parked by this thread with their bytes in hand
            } else if (!loop.deadlines.empty()) {
                int64_t left = loop.deadlines.top().first - MonotonicMs();
                timeout = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT_MAX));
            }
        }
        timeout = AcceptWaitLimit(loop, timeout);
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
            if (ticket >= ListenerTicket) {
                listenersReady[ticket - ListenerTicket] = true;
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
        // New connections last: the sessions that ended in this round count
        // free before new ones are admitted.
        for (int i = 0; i < MaxListeners; ++i) {
            if (!listenersReady[i]) continue;
            listenersReady[i] = false;
            OnListener(loop, i);
        }
    }
}

// A loop whose epoll and eventfd are made and whose thread runs; null when not.
Loop* StartLoop(int index) {
    auto loop = std::make_unique<Loop>();
    loop->epoll = epoll_create1(EPOLL_CLOEXEC);
    loop->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = WakeTicket;
    if (loop->epoll < 0 || loop->wake < 0 || epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wake, &event) != 0) {
        if (loop->epoll >= 0) close(loop->epoll);
        if (loop->wake >= 0) close(loop->wake);
        return nullptr;
    }
    Loop* running = loop.release();  // the thread outlives main
    if (CreateTask([running, index] { RunLoop(*running, index); }, LoopUrgency, "connections")) return running;
    close(running->epoll);
    close(running->wake);
    delete running;
    return nullptr;
}

}  // namespace

bool StartConnectionLoop() {
    Loops& all = TheLoops();
    std::call_once(all.started, [&all] {
        const int wanted = LoopCountWanted();
        for (int i = 0; i < wanted; ++i) {
            Loop* loop = StartLoop(static_cast<int>(all.loops.size()));
            if (loop == nullptr) break;
            all.loops.push_back(loop);
        }
    });
    return !all.loops.empty();
}

bool ParkConnection(int socket, ParkedConnection* owner, int64_t deadlineMs, bool& registered, bool readyNow) {
    Loops& all = TheLoops();
    if (all.loops.empty() || socket < 0) return false;
    const bool wasRegistered = registered;
    Loop& loop = *all.loops[LoopIndexFor(all, socket, wasRegistered)];
    registered = true;  // written before arming: once armed, the owner may run elsewhere
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        ticket = loop.nextTicket++;
        loop.parked.emplace(ticket, Parked{socket, owner, deadlineMs > 0 ? deadlineMs : 0, false});
        loop.parkedCount.store(loop.parked.size(), std::memory_order_relaxed);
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
    // The loop's own thread looks at its deadlines and ready ones before it waits again.
    if (tellLoop && currentLoop >= 0 && all.loops[static_cast<size_t>(currentLoop)] == &loop) tellLoop = false;
    if (tellLoop) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(loop.wake, &one, sizeof one);  // full: the loop wakes anyway
    }
    return true;
}

size_t ParkedCount() {
    size_t total = 0;
    for (Loop* loop : TheLoops().loops) {
        std::lock_guard<std::mutex> guard(loop->lock);
        total += loop->parked.size();
    }
    return total;
}

bool StartAccepting(const int* listenSockets, int count, ConnectionAcceptor* acceptor) {
    Loops& all = TheLoops();
    if (all.loops.empty() || count > MaxListeners) return false;
    std::lock_guard<std::mutex> guard(all.acceptLock);
    for (int i = 0; i < MaxListeners; ++i) all.listeners[i] = i < count ? listenSockets[i] : -1;
    all.acceptor = acceptor;
    bool allWatched = true;
    for (Loop* loop : all.loops) {
        std::lock_guard<std::mutex> loopGuard(loop->acceptLock);
        loop->accepting = true;
        WatchListeners(*loop, true);
        for (int i = 0; i < MaxListeners; ++i) allWatched = allWatched && (all.listeners[i] < 0 || loop->listenerWatched[i]);
    }
    if (allWatched) return true;
    for (Loop* loop : all.loops) {
        std::lock_guard<std::mutex> loopGuard(loop->acceptLock);
        loop->accepting = false;
        WatchListeners(*loop, false);
    }
    return false;
}

void StopAccepting() {
    Loops& all = TheLoops();
    std::lock_guard<std::mutex> guard(all.acceptLock);
    for (Loop* loop : all.loops) {
        std::lock_guard<std::mutex> loopGuard(loop->acceptLock);
        loop->accepting = false;
        loop->acceptResumeMs = 0;
        WatchListeners(*loop, false);
    }
}

}  // namespace bx
