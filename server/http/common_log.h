#pragma once
// The common (access) log, as the request's settings name it, and the
// server's log context.
#include <cstdint>
#include <string>
#include <string_view>

#include "server/translog/translog.h"

namespace bx {

struct HTTPContext;

// Creates the server log context (all outputs off). Idempotent.
void InitHTTPModule();
const LogContextPtr& ServerLogID();
void WriteCommonLogLine(const HTTPContext& context, std::string_view status, uint64_t loggedSize);
// Writes the line when the request's settings enable the common log.
void CommonLog(const HTTPContext& context, std::string_view status, uint64_t size);

}  // namespace bx
