#include <cstdint>
#include <mutex>

#include "common/config/vellum.h"
#include "common/console/console.h"
#include "server/content/domains.h"
#include "server/http/common_log.h"
#include "server/http/http_settings.h"

namespace bx {

namespace {

constexpr std::string_view SystemApp = "$SYS";
constexpr std::string_view DefaultTransLogName = "BRAMBLEX.LOG";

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
    std::string transLogName(DefaultTransLogName);
    unsigned level = DefaultTransLevel;

    CommonLogState& state = CommonLogSettings();
    {
        LockGuard guard(state.lock);
        VellumHandle file = Vellum_OpenINIFile(configFileName);
        if (Vellum_INIValid(file)) {
            std::string text;
            if (Vellum_INIGetString(file, SystemApp, "SyslogHost", text, SyslogHostLength)) syslogHost = text;
            unsigned char bytes[4];
            if (Vellum_INIGet(file, SystemApp, "TransLevel", bytes, sizeof bytes))
                level =
                    unsigned(bytes[0]) | unsigned(bytes[1]) << 8 | unsigned(bytes[2]) << 16 | unsigned(bytes[3]) << 24;
            if (Vellum_INIGetString(file, SystemApp, "TransLogName", text, TransLogNameLength)) transLogName = text;
            if (Vellum_INIGetString(file, SystemApp, "CommonLogName", text, CommonLogNameLength)) state.fileName = text;
            unsigned char enable = 0;
            state.enabled = Vellum_INIGet(file, SystemApp, "EnableCommonLog", &enable, 1) && enable != 0;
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

    LoadDomains(configFileName);
}

}  // namespace bx
