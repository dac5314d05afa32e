/*
 * Turns backslash event names into POSIX semaphore names and gives the semaphores event behaviour.
 * Every name goes through PosixEventNameForInstance, so two programs meet on an event only if they
 * use the same name and instance. One side creates the name afresh and later removes it, while the
 * other opens it to post or wait. Each object closes its own handle; removing the name does not
 * disturb handles already open.
 */
#include "common/tasks/named_event.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <string.h>
#include <time.h>

#include <cstdlib>

namespace bx {
namespace {

constexpr size_t InstanceLength = 200;
constexpr std::string_view InstanceFileDirectory = "/dev/shm";  // where glibc keeps the named semaphores

sem_t* AsSem(void* p) { return static_cast<sem_t*>(p); }

std::string Instance() {
    const char* value = std::getenv("BRAMBLEX_INSTANCE");
    // An invalid value counts as unset, so the process then uses the plain names and no error is
    // reported.
    if (value == nullptr || !ValidInstanceName(value)) return {};
    return value;
}

// Reads errno, so call it directly after the call that failed.
void SetError(std::string* error, const std::string& name) {
    if (error != nullptr) *error = name + ": " + strerror(errno);
}

}  // namespace

std::string CurrentInstance() { return Instance(); }

bool ValidInstanceName(std::string_view instance) {
    return !instance.empty() && instance.size() <= InstanceLength && instance.find('/') == std::string_view::npos;
}

std::string PosixEventName(std::string_view name) { return PosixEventNameForInstance(name, Instance()); }

std::string PosixEventNameForInstance(std::string_view name, std::string_view instance) {
    // "\SEM32\BRAMBLEX\SHUTDOWN" -> "/BRAMBLEX.SHUTDOWN"
    std::string_view rest = name;
    constexpr std::string_view prefix = "\\SEM32\\";
    if (rest.substr(0, prefix.size()) == prefix) rest.remove_prefix(prefix.size());
    std::string result = "/";
    // sem_open wants a single leading slash, so later separators become dots:
    // "\SEM32\BRAMBLEX\UPDATED" with instance "two" gives "/BRAMBLEX.UPDATED.two".
    for (char c : rest) result += (c == '\\' || c == '/') ? '.' : c;
    if (ValidInstanceName(instance)) result += "." + std::string(instance);
    return result;
}

std::string InstanceFilePath(std::string_view name) {
    // The leading slash of the POSIX name serves as the path separator.
    return std::string(InstanceFileDirectory) + PosixEventName(name);
}

std::string EventFilePath(std::string_view name) {
    // sem_open("/NAME") is the file "sem.NAME" in the shared memory directory.
    return std::string(InstanceFileDirectory) + "/sem." + PosixEventName(name).substr(1);
}

std::optional<NamedEvent> NamedEvent::CreateFresh(std::string_view name, std::string* error) {
    std::string posix = PosixEventName(name);
    // A leftover semaphore could still hold an old post. Programs that have it open keep the old
    // object and do not see the new one.
    sem_unlink(posix.c_str());
    // If the unlink failed and the name still exists, O_EXCL makes this fail instead of adopting
    // that semaphore. The initial value 0 means not posted.
    sem_t* sem = sem_open(posix.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (sem == SEM_FAILED) {
        SetError(error, posix);
        return std::nullopt;
    }
    return NamedEvent(sem);
}

std::optional<NamedEvent> NamedEvent::Open(std::string_view name, std::string* error, int* errorCode) {
    return OpenForInstance(name, Instance(), error, errorCode);
}

std::optional<NamedEvent> NamedEvent::OpenForInstance(std::string_view name, std::string_view instance,
                                                      std::string* error, int* errorCode) {
    std::string posix = PosixEventNameForInstance(name, instance);
    sem_t* sem = sem_open(posix.c_str(), 0);
    if (sem == SEM_FAILED) {
        // Taken before SetError, whose string work may change errno.
        if (errorCode != nullptr) *errorCode = errno;
        SetError(error, posix);
        return std::nullopt;
    }
    return NamedEvent(sem);
}

void NamedEvent::Remove(std::string_view name) { sem_unlink(PosixEventName(name).c_str()); }

// The source is left with null, so it may only be destroyed or assigned to; Post and Wait need a
// real semaphore.
NamedEvent::NamedEvent(NamedEvent&& other) noexcept : sem_(other.sem_) { other.sem_ = nullptr; }

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
    if (this != &other) {
        if (sem_ != nullptr) sem_close(AsSem(sem_));
        sem_ = other.sem_;
        other.sem_ = nullptr;
    }
    return *this;
}

NamedEvent::~NamedEvent() {
    if (sem_ != nullptr) sem_close(AsSem(sem_));
}

bool NamedEvent::Post() {
    int value = 0;
    // Event semantics: a post on an already posted event adds nothing.
    if (sem_getvalue(AsSem(sem_), &value) == 0 && value > 0) return true;
    // Two posters can both read 0 and each add a post; Wait drains the surplus, so the waiter
    // still sees one event.
    return sem_post(AsSem(sem_)) == 0;
}

bool NamedEvent::Wait(int limitMs) {
    int rc;
    if (limitMs < 0) {
        do rc = sem_wait(AsSem(sem_));
        while (rc != 0 && errno == EINTR);
    } else {
        // The deadline is absolute, so retries after a signal do not lengthen the wait.
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += limitMs / 1000;
        deadline.tv_nsec += static_cast<long>(limitMs % 1000) * 1000000L;
        // tv_nsec must stay below one second or the wait is rejected. 1500 ms from 10.7 s gives 11
        // s and 1200000000 ns, carried over to 12.2 s.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        do rc = sem_clockwait(AsSem(sem_), CLOCK_MONOTONIC, &deadline);
        while (rc != 0 && errno == EINTR);
    }
    // Any failure other than an interruption ends here as false, not only a time-out.
    if (rc != 0) return false;
    // Consume every pending post: the event is reset after each wait.
    while (sem_trywait(AsSem(sem_)) == 0) {
    }
    return true;
}

}  // namespace bx
