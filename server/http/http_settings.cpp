#include <cstdint>
#include <mutex>

#include "common/config/config_choice.h"
#include "common/config/schema.h"
#include "common/config/vellum.h"
#include "common/console/console.h"
#include "server/content/domains.h"
#include "server/content/own_files.h"
#include "server/http/common_log.h"
#include "server/http/http_settings.h"

namespace bx {

namespace {

LogContextPtr& ServerContextSlot() {
    static LogContextPtr* context = new LogContextPtr;
    return *context;
}

}  // namespace

void InitHTTPModule() {
    static std::once_flag once;
    std::call_once(once, [] {
        InitTransactionLog();
        CommonLogSettings();
        ServerContextSlot() = CreateLogContext();
    });
}

const LogContextPtr& ServerLogID() {
    InitHTTPModule();
    return ServerContextSlot();
}

void LoadHTTPSettings(const std::string& configFileName) {
    std::string syslogHost;
    std::string transLogName(schema::DefaultTransLogName);
    unsigned level = schema::DefaultTransLevel;

    CommonLogState& state = CommonLogSettings();
    {
        LockGuard guard(state.lock);
        VellumHandle file = Vellum_OpenINIFile(configFileName);
        if (Vellum_INIValid(file)) {
            syslogHost = schema::ReadString(file, schema::SyslogHost).value_or(syslogHost);
            level = schema::ReadCardinal(file, schema::TransLevel).value_or(level);
            transLogName = schema::ReadString(file, schema::TransLogName).value_or(transLogName);
            state.fileName = schema::ReadString(file, schema::CommonLogName).value_or(state.fileName);
            state.enabled = schema::ReadBoolean(file, schema::EnableCommonLog).value_or(false);
        }  // a damaged file is reported once by the server's start-up
        Vellum_CloseINIFile(file);
    }

    state.headerLogging = level > HeaderLoggingThreshold;
    level &= 0xF;
    // Without a terminal only the screen output goes; syslog and the others stay.
    if (!HaveScreen()) level &= ~LogLevelScreen;

    SetLogProgramName("Bramblex", SyslogFacility);
    if (!syslogHost.empty()) SetSyslogHost(syslogHost);
    StartTransactionLogging(ServerLogID(), transLogName, level);

    std::string commonLogName;
    {
        LockGuard guard(state.lock);
        commonLogName = state.fileName;
    }
    SetServerFileNames({std::string(ServerININame), std::string(ServerTNIName), std::string(SetupININame),
                        std::string(SetupTNIName), transLogName, TemporaryLogName(transLogName), commonLogName,
                        PipePath()});

    LoadDomains(configFileName);
}

}  // namespace bx
