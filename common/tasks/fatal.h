#pragma once
// Internal faults: one line on the screen (and standard error), then an
// abnormal end. The terminal is reset first.
#include <string_view>

namespace bx {

enum class SemaphoreKind { Mutex, Event, Unknown };

[[noreturn]] void FatalError(std::string_view message);
[[noreturn]] void SemaphoreFailure(SemaphoreKind kind, int code);

}  // namespace bx
