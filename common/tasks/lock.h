#pragma once
// A recursive lock: the owning thread may take it again, each Obtain
// needs its Release. Usable with std::lock_guard / std::unique_lock.
#include <mutex>

namespace bx {

class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void Obtain();
    void Release();

    // BasicLockable, so std::lock_guard<Lock> works.
    void lock() { Obtain(); }
    void unlock() { Release(); }

private:
    std::recursive_mutex mutex_;
};

using LockGuard = std::lock_guard<Lock>;

}  // namespace bx
