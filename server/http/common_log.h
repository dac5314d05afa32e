#pragma once
// The common (access) log and the HTTP module's logging settings.
#include <cstdint>
#include <string>
#include <string_view>

#include "server/translog/translog.h"

namespace bx {

struct HTTPContext;

// Creates the server log context (all outputs off). Idempotent.
void InitHTTPModule();
const LogContextPtr& ServerLogID();
// Logging keys, then the domain table.
void LoadHTTPSettings(const std::string& configFileName);
bool CommonLogEnabled();
bool HeaderLogging();
void WriteCommonLogLine(const HTTPContext& context, std::string_view status, uint64_t loggedSize);
// Writes the line when the common log is enabled.
inline void CommonLog(const HTTPContext& context, std::string_view status, uint64_t size) {
    if (CommonLogEnabled()) WriteCommonLogLine(context, status, size);
}

}  // namespace bx
