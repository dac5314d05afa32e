#pragma once
// A signal stack for the calling thread, so that a fatal-signal handler can
// still run (and report) when the thread has overflowed its own stack.
#include <cstddef>

namespace bx {

inline constexpr size_t AlternateStackSize = 64 * 1024;

class AlternateSignalStack {
public:
    // Installs it for the calling thread. Sanitizer builds keep their own.
    AlternateSignalStack();
    // Switches it off again before the memory goes; call on the same thread.
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

    bool Installed() const { return memory_ != nullptr; }

private:
    void* memory_ = nullptr;
};

}  // namespace bx
