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
// Writes the line when the request's settings enable the common log; while
// the context holds its line (an answer not yet gone out), keeps it instead.
void CommonLog(HTTPContext& context, std::string_view status, uint64_t size);
// Writes the kept line, if any: its size as logged once the answer went out
// (delivered); when it never went out whole, the bytes of its file body
// the socket took (0 for a body from memory), as a failed send logs it.
void WriteHeldLogLine(HTTPContext& context, bool delivered, uint64_t fileBytesSent = 0);

}  // namespace bx
