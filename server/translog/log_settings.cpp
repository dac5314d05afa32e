/*
 * Turns the configuration file into running log outputs: defaults come first, each value found in
 * a valid file replaces its own default, and the result is applied to a log context.
 */
#include "server/translog/log_settings.h"

#include "common/config/schema.h"
#include "common/console/console.h"

namespace bx {

LogSettings DefaultLogSettings() {
    LogSettings settings;
    settings.transLogName = std::string(schema::DefaultTransLogName);
    settings.level = schema::DefaultTransLevel;
    return settings;
}

LogSettings ReadLogSettings(const VellumHandle& file) {
    LogSettings settings = DefaultLogSettings();
    if (!Vellum_INIValid(file)) return settings;
    settings.syslogHost = schema::ReadString(file, schema::SyslogHost).value_or(settings.syslogHost);
    settings.level = schema::ReadCardinal(file, schema::TransLevel).value_or(settings.level);
    settings.transLogName = schema::ReadString(file, schema::TransLogName).value_or(settings.transLogName);
    return settings;
}

void ApplyLogSettings(const LogContextPtr& context, const LogSettings& settings) {
    // Keeps only the four output bits: a stored 18 becomes 2 here, while HeaderLogging() still
    // sees 18 in the settings.
    unsigned level = settings.level & 0xF;
    // Without a terminal only the screen output goes; syslog and the others stay.
    if (!HaveScreen()) level &= ~LogLevelScreen;
    // Must precede the start of logging, since the FIFO's path is built from the program name.
    SetLogProgramName("Bramblex", ServerSyslogFacility);
    if (!settings.syslogHost.empty()) SetSyslogHost(settings.syslogHost);
    StartTransactionLogging(context, settings.transLogName, level);
}

}  // namespace bx
