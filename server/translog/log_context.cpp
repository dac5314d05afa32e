// Log contexts and ids, the levels that switch outputs on and off, the
// log's own notices, and writing one line to every selected output.
#include <memory>
#include <mutex>
#include <string>

#include "common/console/console.h"
#include "server/translog/translog_internal.h"

namespace bx {

struct DiskLog;

namespace {

struct LogState {
    // One level change at a time. Taken before the disk-log list lock and the
    // counts lock; nothing is logged while it is held (the notices of a level
    // change are written before and after it).
    std::mutex levelLock;
    // A leaf: held only to copy or clear the two pointers below, so a notice
    // keeps its id while it is written even if the log closes meanwhile.
    std::mutex noticeLock;
    LogContextPtr noticeContext;
    std::shared_ptr<const LogID> noticeID;
};

LogState& State() {
    static LogState* state = [] {
        auto* s = new LogState;  // never destroyed: threads may outlive main
        s->noticeContext = std::make_shared<LogContext>();
        s->noticeID = std::make_shared<const LogID>(LogID{s->noticeContext, std::string(NoticeIDName)});
        return s;
    }();
    return *state;
}

LogContextPtr NoticeContext() {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.noticeLock);
    return s.noticeContext;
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

// Caller holds the level lock.
bool Unchanged(const LogContext& context, const std::string& fileName, unsigned level) {
    std::shared_ptr<DiskLog> disk = context.DiskOutput();
    return disk && DiskLogFileName(*disk) == fileName && context.level.load() == level;
}

// Caller holds the level lock.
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
    std::lock_guard<std::mutex> guard(State().levelLock);
    // Ids that outlive their context write nothing more.
    context->level.store(0);
    context->disk.store(false);
    DetachDiskLog(*context);
    context.reset();
}

// The notice context follows the level of the others: its "stopped" line
// goes out on the outputs being left, its "started" line on the new ones.
void StartTransactionLogging(const LogContextPtr& context, std::string_view fileName, unsigned level) {
    if (!context) return;
    LogState& s = State();
    level &= 15;
    std::string name(fileName);
    LogContextPtr notice = NoticeContext();
    bool followed = notice && context != notice;
    if (followed && level == 0 && notice->level.load() != 0) LogNotice("Transaction logging stopped");
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(s.levelLock);
        if (Unchanged(*context, name, level)) return;
        if (followed && notice->level.load() != level) {
            SwitchOutputs(*notice, name, level);
            started = level != 0;
        }
        SwitchOutputs(*context, name, level);
    }
    if (started) LogNotice("Transaction logging started or restarted");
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
    std::shared_ptr<const LogID> id;
    {
        std::lock_guard<std::mutex> guard(s.noticeLock);
        id = s.noticeID;
    }
    LogTransaction(id.get(), text);
}

void CloseTransactionLog() {
    LogState& s = State();
    MarkPipeShuttingDown();
    LogNotice("Transaction logging closing down");
    WakePipeWriter();
    LogContextPtr notice;
    {
        std::lock_guard<std::mutex> guard(s.noticeLock);
        s.noticeID.reset();
        notice = std::move(s.noticeContext);
    }
    DiscardLogContext(notice);  // a notice still being written keeps its context, at level 0
    DestroyAllDiskLogs();
}

}  // namespace bx
