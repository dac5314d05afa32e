#pragma once
// The transaction log's settings as the configuration file gives them, and
// putting them in place for the server's log context.
#include <string>

#include "common/config/vellum.h"
#include "server/translog/translog.h"

namespace bx {

// A level above this also logs every header line of requests and responses.
inline constexpr unsigned HeaderLoggingThreshold = 15;
inline constexpr unsigned ServerSyslogFacility = 2;

struct LogSettings {
    std::string syslogHost;  // "" keeps the host set before
    std::string transLogName;
    unsigned level = 0;  // as stored: the output bits, plus header logging above 15
    bool HeaderLogging() const { return level > HeaderLoggingThreshold; }
};

// The defaults when the file is missing or not valid.
LogSettings DefaultLogSettings();
LogSettings ReadLogSettings(const VellumHandle& file);
// Program name, syslog host and outputs; without a terminal there is no screen output.
void ApplyLogSettings(const LogContextPtr& context, const LogSettings& settings);

}  // namespace bx
