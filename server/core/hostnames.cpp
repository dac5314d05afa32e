/*
 * Keeps one reference-counted list entry per client address and fills in host names on a
 * background thread, so that callers never wait for a reverse lookup. A request appends an entry
 * and signals the semaphore; the thread then resolves entries in list order, and reads return
 * whatever name is there so far, empty until then. One mutex guards the list and its pointers but
 * is free during the lookup itself, so an entry can vanish while its name is being sought.
 */
#include "server/core/hostnames.h"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

#include "common/tasks/semaphore.h"
#include "common/tasks/tasks.h"
#include "common/text/utf8_cut.h"

namespace bx {
namespace {

struct CacheEntry {
    CacheEntry* next = nullptr;
    uint32_t references = 0;
    PeerAddress address;  // unique in the list
    std::string name;     // empty before the lookup and when it found nothing
};

struct HostNameCache {
    std::mutex lock;
    CacheEntry* first = nullptr;
    CacheEntry* last = nullptr;
    CacheEntry* toTranslate = nullptr;  // oldest entry still waiting; all after it wait too
    bool lookingUp = false;             // the thread is inside a lookup
    std::condition_variable settled;    // nothing waits and no lookup runs
    Semaphore added{0};
    std::function<std::string(const PeerAddress&)> lookup;  // tests only
    std::once_flag started;
    bool startedOk = false;
};

HostNameCache& Cache() {
    static HostNameCache* cache = new HostNameCache;  // the thread outlives main
    return *cache;
}

std::string SystemLookup(const PeerAddress& address) {
    sockaddr_storage sa;
    const socklen_t length = address.ToSocketAddress(0, sa);
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), length, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return host;
}

std::string CutName(std::string name) {
    name.resize(CutUTF8(name, HostNameLength - 1).size());
    return name;
}

void TranslationThread() {
    HostNameCache& c = Cache();
    for (;;) {
        c.added.Wait();
        PeerAddress address;
        std::function<std::string(const PeerAddress&)> lookup;
        {
            std::lock_guard<std::mutex> guard(c.lock);
            // Fewer entries can wait than there were signals, because an entry released before its
            // lookup leaves its signal behind. Such a wake-up finds nothing to do.
            if (c.toTranslate == nullptr) {
                c.settled.notify_all();
                continue;
            }
            address = c.toTranslate->address;
            // Copied under the lock, so SetHostNameLookup can replace the function while this call
            // runs.
            lookup = c.lookup;
            c.lookingUp = true;
        }
        std::string name = CutName(lookup ? lookup(address) : SystemLookup(address));  // never under the lock
        std::lock_guard<std::mutex> guard(c.lock);
        c.lookingUp = false;
        // The entry may have been released during the lookup. With A and B waiting and A released,
        // toTranslate is already B: A's name is dropped, and B's own signal brings the next round.
        if (c.toTranslate != nullptr && c.toTranslate->address == address) {
            c.toTranslate->name = std::move(name);
            c.toTranslate = c.toTranslate->next;
        }
        if (c.toTranslate == nullptr) c.settled.notify_all();
    }
}

}  // namespace

bool StartHostNameCache() {
    HostNameCache& c = Cache();
    // Runs once, so a failed start is remembered and later calls return false too.
    std::call_once(c.started, [&c] { c.startedOk = CreateTask(TranslationThread, 3, "translation"); });
    return c.startedOk;
}

void RequestHostName(const PeerAddress& address) {
    HostNameCache& c = Cache();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        for (CacheEntry* e = c.first; e != nullptr; e = e->next) {
            if (e->address == address) {
                ++e->references;
                return;
            }
        }
        auto* entry = new CacheEntry;
        entry->references = 1;
        entry->address = address;
        if (c.last != nullptr)
            c.last->next = entry;
        else
            c.first = entry;
        c.last = entry;
        if (c.toTranslate == nullptr) c.toTranslate = entry;
    }
    // Only a new entry signals; a repeated request just adds a reference.
    c.added.Signal();
}

std::string GetHostName(const PeerAddress& address, bool keep) {
    HostNameCache& c = Cache();
    std::lock_guard<std::mutex> guard(c.lock);
    CacheEntry* previous = nullptr;
    CacheEntry* e = c.first;
    while (e != nullptr && e->address != address) {
        previous = e;
        e = e->next;
    }
    if (e == nullptr) return {};
    std::string name = e->name;
    // Two requests need two releases: the first leaves 1, the second unlinks and deletes the
    // entry. The name was copied beforehand.
    if (!keep && e->references > 0 && --e->references == 0) {
        if (previous != nullptr)
            previous->next = e->next;
        else
            c.first = e->next;
        if (c.last == e) c.last = previous;
        // Keeps the thread from following a deleted entry; those after it still wait.
        if (c.toTranslate == e) c.toTranslate = e->next;
        delete e;
        if (c.toTranslate == nullptr) c.settled.notify_all();
    }
    return name;
}

void ReleaseHostName(const PeerAddress& address) { (void)GetHostName(address, false); }

void WaitHostNamesSettled() {
    HostNameCache& c = Cache();
    std::unique_lock<std::mutex> guard(c.lock);
    // Both conditions count: releasing the last waiting entry clears toTranslate while its lookup
    // still runs.
    c.settled.wait(guard, [&c] { return c.toTranslate == nullptr && !c.lookingUp; });
}

void SetHostNameLookup(std::function<std::string(const PeerAddress&)> lookup) {
    HostNameCache& c = Cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.lookup = std::move(lookup);
}

}  // namespace bx
