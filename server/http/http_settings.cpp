/*
 * Reads the HTTP settings from an INI file and puts them into effect: the request body limit, the
 * common log state and the transaction log. InitHTTPModule sets up logging once, and ServerLogID
 * runs it first, so a caller needing the server's log context has no set-up order to keep.
 * LoadHTTPSettings starts the transaction log before it loads the domains, because problems found
 * there are logged.
 */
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

std::atomic<uint32_t> maxRequestBody{schema::DefaultMaxRequestBody};

// Allocated once and never freed, so the context stays usable while static objects are being
// destroyed.
LogContextPtr& ServerContextSlot() {
    static LogContextPtr* context = new LogContextPtr;
    return *context;
}

}  // namespace

uint32_t MaxRequestBody() { return maxRequestBody.load(std::memory_order_relaxed); }
void SetMaxRequestBody(uint32_t bytes) { maxRequestBody.store(bytes, std::memory_order_relaxed); }

void InitHTTPModule() {
    static std::once_flag once;
    // Concurrent first callers wait here until the context is in its slot.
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
    uint32_t maxBody = schema::DefaultMaxRequestBody;

    CommonLogState& state = CommonLogSettings();
    {
        LockGuard guard(state.lock);
        VellumHandle file = Vellum_OpenINIFile(configFileName);
        if (Vellum_INIValid(file)) {
            syslogHost = schema::ReadString(file, schema::SyslogHost).value_or(syslogHost);
            level = schema::ReadCardinal(file, schema::TransLevel).value_or(level);
            transLogName = schema::ReadString(file, schema::TransLogName).value_or(transLogName);
            // Without its key the file name keeps its current value, while the switch below falls
            // back to off.
            state.fileName = schema::ReadString(file, schema::CommonLogName).value_or(state.fileName);
            state.enabled = schema::ReadBoolean(file, schema::EnableCommonLog).value_or(false);
            maxBody = schema::ReadCardinal(file, schema::MaxRequestBody).value_or(maxBody);
        }  // a damaged file is reported once by the server's start-up
        Vellum_CloseINIFile(file);
    }

    SetMaxRequestBody(maxBody);
    // Tested before the mask drops the higher bits: a level of 19 turns header logging on and
    // leaves 3 as the level, while 15 leaves it off.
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
    // Three of these names depend on the settings, so this call must follow the reading.
    SetServerFileNames({std::string(ServerININame), std::string(ServerTNIName), std::string(SetupININame),
                        std::string(SetupTNIName), transLogName, TemporaryLogName(transLogName), commonLogName,
                        PipePath()});

    std::vector<std::string> problems = LoadDomains(configFileName);
    if (!problems.empty()) {
        LogIDPtr id = CreateLogID(ServerLogID(), "       ");
        for (const std::string& line : problems) LogTransaction(id, line);
        DiscardLogID(id);
    }
}

}  // namespace bx
