#pragma once
// The named event semaphores that other programs use to stop and reload the
// server and to learn that it has finished: POSIX named semaphores with
// event semantics (a wait consumes every pending post; posting an already
// posted event adds nothing), mode 0600.
#include <optional>
#include <string>
#include <string_view>

namespace bx {

// The three names of the external interface.
inline constexpr std::string_view ShutdownEventName = "\\SEM32\\BRAMBLEX\\SHUTDOWN";
inline constexpr std::string_view UpdatedEventName = "\\SEM32\\BRAMBLEX\\UPDATED";
inline constexpr std::string_view FinishedEventName = "\\SEM32\\BRAMBLEX\\FINISHED";

// "\SEM32\BRAMBLEX\SHUTDOWN" -> "/BRAMBLEX.SHUTDOWN", with ".<instance>"
// appended when BRAMBLEX_INSTANCE is set and valid (no "/", at most 200 bytes).
std::string PosixEventName(std::string_view name);
// BRAMBLEX_INSTANCE when it is set and valid, else "".
std::string CurrentInstance();
// An instance name: not empty, no "/", at most 200 bytes.
bool ValidInstanceName(std::string_view instance);
// As PosixEventName, for the given instance ("" for none) instead of BRAMBLEX_INSTANCE's.
std::string PosixEventNameForInstance(std::string_view name, std::string_view instance);
// A file of the instance beside its events, named like them:
// "\SEM32\BRAMBLEX\LOCK" -> "/dev/shm/BRAMBLEX.LOCK.<instance>". The events'
// name space is machine-wide, so whatever guards it must be too.
std::string InstanceFilePath(std::string_view name);
// Where the C library keeps an event of this process's instance:
// "\SEM32\BRAMBLEX\UPDATED" -> "/dev/shm/sem.BRAMBLEX.UPDATED.<instance>".
// Its owner is the user of the server that created it.
std::string EventFilePath(std::string_view name);

class NamedEvent {
public:
    // Server side: remove a stale name and create it afresh (reset).
    static std::optional<NamedEvent> CreateFresh(std::string_view name, std::string* error = nullptr);
    // Poster side: open an existing event; never creates. errorCode gets
    // errno on failure (ENOENT: no such event, so no server).
    static std::optional<NamedEvent> Open(std::string_view name, std::string* error = nullptr,
                                          int* errorCode = nullptr);
    // Poster side for a named instance (a service that serves several servers).
    static std::optional<NamedEvent> OpenForInstance(std::string_view name, std::string_view instance,
                                                     std::string* error = nullptr, int* errorCode = nullptr);
    // Remove the name (the server's last act).
    static void Remove(std::string_view name);

    NamedEvent(NamedEvent&& other) noexcept;
    NamedEvent& operator=(NamedEvent&& other) noexcept;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    ~NamedEvent();

    bool Post();
    // Waits up to limitMs (-1: no limit); true when posted (and consumed), false on time-out.
    bool Wait(int limitMs = -1);

private:
    explicit NamedEvent(void* sem) : sem_(sem) {}
    void* sem_ = nullptr;  // sem_t*
};

}  // namespace bx
