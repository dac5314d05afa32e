#include "common/tasks/alternate_stack.h"

#include <signal.h>

#include <cstdlib>

namespace bx {

AlternateSignalStack::AlternateSignalStack() {
#ifndef BX_SANITIZER_BUILD
    void* memory = std::malloc(AlternateStackSize);
    if (memory == nullptr) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = AlternateStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        std::free(memory);
        return;
    }
    memory_ = memory;
#endif
}

AlternateSignalStack::~AlternateSignalStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    // Still in use (we are on it): better to leave the memory behind.
    if (sigaltstack(&off, nullptr) != 0) return;
    std::free(memory_);
}

}  // namespace bx
