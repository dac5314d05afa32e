#pragma once
// Module state shared by the common log and the settings loader.
#include <atomic>
#include <cstdint>
#include <string>

#include "common/tasks/lock.h"

namespace bx {

struct CommonLogState {
    Lock lock;  // the two settings and the writing of a line
    std::atomic<bool> enabled{false};
    std::string fileName;  // guarded by lock
    std::atomic<bool> headerLogging{false};
};
CommonLogState& CommonLogSettings();

// The largest request body taken (bytes, 0: no limit); a larger one is
// answered 413 before any of it is read.
uint32_t MaxRequestBody();
void SetMaxRequestBody(uint32_t bytes);

inline constexpr unsigned HeaderLoggingThreshold = 15;
inline constexpr unsigned SyslogFacility = 2;

}  // namespace bx
