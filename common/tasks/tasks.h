#pragma once
// Named threads with an urgency, counted in one registry against MaxTasks.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace bx {

// The main thread included. Large enough that MaxClients, not this table,
// is the limit an administrator meets (a thread's stack is cheap on Linux).
constexpr int MaxTasks = 8192;
#ifdef BX_SANITIZER_BUILD
constexpr size_t TaskStackSize = 1024 * 1024;
#else
constexpr size_t TaskStackSize = 256 * 1024;
#endif
constexpr size_t TaskNameLength = 15;  // what pthread_setname_np keeps

// Registers the calling thread as "*MAIN*". Idempotent; every other call
// of this layer initialises it on first use.
void InitTasks();

// Urgency 1 (least) to 5 (most urgent); 3 is the process's own nice value.
// Returns false when MaxTasks threads are registered or no thread could be
// started. The thread is detached; it leaves the registry when body returns.
bool CreateTask(std::function<void()> body, int urgency, std::string_view name);

// Number of registered threads, the main thread included.
int TaskCount();
// A smaller registry for tests that fill it (0: MaxTasks again).
void SetTaskLimitForTesting(int limit);

// Name given to the calling thread at CreateTask ("*MAIN*" for main, empty if unregistered).
std::string CurrentTaskName();

void Sleep(uint32_t milliseconds);

// Milliseconds from a monotonic clock.
uint64_t MillisecondCounter();

}  // namespace bx
