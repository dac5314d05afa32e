// Log contexts and ids, the levels that switch outputs on and off, the
// log's own notices, and writing one line to every selected output.
#include <memory>
#include <string>

#include "common/console/console.h"
#include "server/translog/translog_internal.h"

namespace bx {

struct DiskLog;

namespace {

struct LogState {
    Lock startLock;  // one level change at a time; taken before the disk-log list lock
    LogContextPtr noticeContext;
    LogIDPtr noticeID;
};

LogState& State() {
    static LogState* state = [] {
        auto* s = new LogState;  // never destroyed: threads may outlive main
        s->noticeContext = std::make_shared<LogContext>();
        s->noticeID = std::make_unique<LogID>(LogID{s->noticeContext, std::string(NoticeIDName)});
        return s;
    }();
    return *state;
}

void WriteDisk(LogContext& context, std::string_view line) {
    if (std::shared_ptr<DiskLog> log = context.DiskOutput()) WriteDiskLine(*log, line);
}

void WriteScreen(LogContext&, std::string_view line) {
    ScreenGuard screen;
    bx::WriteString(line);
    NewLine();
}

void WritePipe(LogContext&, std::string_view line) { PipeLine(line); }
void WriteSyslog(LogContext&, std::string_view line) { SyslogLine(line); }

// Every output has the same shape; the order is the order of writing.
struct Output {
    std::atomic<bool> LogContext::*flag;
    void (*write)(LogContext&, std::string_view line);
};
const Output Outputs[] = {
    {&LogContext::disk, WriteDisk},
    {&LogContext::screen, WriteScreen},
    {&LogContext::pipe, WritePipe},
    {&LogContext::syslog, WriteSyslog},
};

void SwitchOutputs(LogContext& context, const std::string& fileName, unsigned level);

void SetLevel(const LogContextPtr& context, std::string_view fileName, unsigned level) {
    LogState& s = State();
    level &= 15;
    std::string name(fileName);
    {
        std::shared_ptr<DiskLog> disk = context->DiskOutput();
        if (disk && DiskLogFileName(*disk) == name && context->level.load() == level) return;
    }
    LogContextPtr notice = s.noticeContext;
    if (notice && context != notice && notice->level.load() != level) {
        if (level == 0) {
            LogNotice("Transaction logging stopped");
            SetLevel(notice, name, level);
        } else {
            SetLevel(notice, name, level);
            LogNotice("Transaction logging started or restarted");
        }
    }
    SwitchOutputs(*context, name, level);
}

void SwitchOutputs(LogContext& context, const std::string& fileName, unsigned level) {
    if (context.disk.load()) {
        context.disk.store(false);
        DetachDiskLog(context);
    }
    bool oldPipe = context.pipe.load(), oldSyslog = context.syslog.load();
    bool disk = level & LogLevelDisk, screen = level & LogLevelScreen;
    bool pipe = level & LogLevelPipe, syslog = level & LogLevelSyslog;
    if (disk) AttachDiskLog(context, fileName);
    UpdateOutputUse(pipe, oldPipe, syslog, oldSyslog);
    context.screen.store(screen);
    context.pipe.store(pipe);
    context.syslog.store(syslog);
    context.disk.store(disk);
    context.level.store(level);
}

}  // namespace

void InitTransactionLog() { (void)State(); }

LogContextPtr CreateLogContext() {
    (void)State();
    return std::make_shared<LogContext>();
}

void DiscardLogContext(LogContextPtr& context) {
    if (!context) return;
    LockGuard guard(State().startLock);
    // Ids that outlive their context write nothing more.
    context->level.store(0);
    context->disk.store(false);
    DetachDiskLog(*context);
    context.reset();
}

void StartTransactionLogging(const LogContextPtr& context, std::string_view fileName, unsigned level) {
    if (!context) return;
    LockGuard guard(State().startLock);
    SetLevel(context, fileName, level);
}

unsigned LogLevel(const LogContextPtr& context) { return context ? context->level.load() : 0; }

LogIDPtr CreateLogID(const LogContextPtr& context, std::string_view name) {
    return std::make_unique<LogID>(LogID{context, std::string(CutText(name, LogIDNameLength))});
}

void DiscardLogID(LogIDPtr& id) { id.reset(); }

void LogTransaction(const LogID* id, std::string_view text) {
    if (!id || !id->context) return;
    LogContext& context = *id->context;
    if (context.level.load() == 0) return;
    std::string line = FormatLogLine(id->name, text);
    for (const Output& output : Outputs) {
        if ((context.*output.flag).load()) output.write(context, line);
    }
}

void LogNotice(std::string_view text) {
    LogState& s = State();
    LockGuard guard(s.startLock);  // the notice id may be going away
    LogTransaction(s.noticeID.get(), text);
}

void CloseTransactionLog() {
    LogState& s = State();
    MarkPipeShuttingDown();
    LogNotice("Transaction logging closing down");
    WakePipeWriter();
    {
        LockGuard guard(s.startLock);
        s.noticeID.reset();
        DiscardLogContext(s.noticeContext);
    }
    DestroyAllDiskLogs();
}

}  // namespace bx
