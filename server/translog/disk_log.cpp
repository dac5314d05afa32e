// Disk output: lines collect in a temporary file that a "trlog update"
// thread appends to the log file about once a minute, so the log file
// itself stays closed between commits. A commit first moves the lines so
// far aside under a name of their own and appends them without the lock:
// opening or writing the log file can hang (a FIFO nobody reads, a dead
// network disk), and a line written meanwhile must never wait for that.
#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/files/files.h"
#include "common/tasks/semaphore.h"
#include "common/tasks/tasks.h"
#include "server/translog/translog_internal.h"

namespace bx {

struct DiskLog {
    // Guards the fields below and the temporary file; a leaf but for the
    // temporary file's own operations (never the log file's).
    std::mutex lock;
    std::vector<LogContext*> users;
    Semaphore wakeUp{0};
    std::atomic<bool> closing{false};  // cleared by the update thread when it is done
    bool destroyed = false;            // lines that still arrive are dropped
    bool open = false;
    bool threadStarted = false;
    FileHandle handle = NoFile;
    std::string fileName;
    std::string temporaryName;
    std::string committingName;  // the lines of the commit under way; only the update thread uses it
};

namespace {

constexpr int32_t CommitIntervalMs = 60000;
constexpr uint32_t ClosingPollMs = 10;
// The process ends after the last disk log is destroyed; a commit that
// hangs on a dead disk must not keep it alive for ever.
constexpr uint64_t ClosingLimitMs = 10000;
constexpr int DiskLogUrgency = 3;
constexpr size_t FileNameCapacity = 512;
// Added to the temporary file's name while its lines are being committed.
constexpr const char* CommittingSuffix = ".commit";

struct DiskLogs {
    std::mutex listLock;                       // taken before a disk log's lock
    std::list<std::shared_ptr<DiskLog>> list;  // newest at the head
    std::atomic<int32_t> intervalMs{CommitIntervalMs};
};

DiskLogs& Logs() {
    static DiskLogs* logs = new DiskLogs;  // never destroyed: threads may outlive main
    return *logs;
}

// Appends the lines written so far to the log file. Only the update thread
// commits, so one commit at a time uses the committing name, and lines
// reach the log file in the order they were written.
void CommitDiskLog(DiskLog& log) {
    {
        std::lock_guard<std::mutex> guard(log.lock);
        if (!log.open) return;
        if (log.handle != NoFile) CloseFile(log.handle);
        log.handle = NoFile;
        // The next line opens a new temporary file.
        log.open = false;
        if (!RenameFile(log.temporaryName, log.committingName)) {
            DeleteFile(log.temporaryName);  // there were no lines, or they cannot be taken: lost
            return;
        }
    }
    (void)AppendFile(log.committingName, log.fileName);  // on failure the lines are lost
    DeleteFile(log.committingName);
}

void UpdateThread(std::shared_ptr<DiskLog> log) {
    for (;;) {
        log->wakeUp.TimedWait(Logs().intervalMs.load());
        CommitDiskLog(*log);
        if (log->closing.load()) break;
    }
    CommitDiskLog(*log);  // what came before closing was set
    log->closing.store(false);
}

// The disk log is already out of the list; its lock is not held (the update
// thread needs it for the last commit this waits for).
void DestroyDiskLog(const std::shared_ptr<DiskLog>& log) {
    {
        std::lock_guard<std::mutex> guard(log->lock);
        log->destroyed = true;
        if (log->threadStarted) {
            // The update thread makes the last commit.
            log->closing.store(true);
        } else if (log->handle != NoFile) {
            // Nothing commits without the thread: the lines stay in the temporary file.
            CloseFile(log->handle);
            log->handle = NoFile;
        }
    }
    log->wakeUp.Signal();
    uint64_t start = MillisecondCounter();
    while (log->closing.load() && MillisecondCounter() - start < ClosingLimitMs) Sleep(ClosingPollMs);
}

}  // namespace

std::string TemporaryLogName(const std::string& fileName) {
    size_t componentStart = fileName.find_last_of('/');
    componentStart = componentStart == std::string::npos ? 0 : componentStart + 1;
    size_t dot = fileName.rfind('.');
    std::string name = fileName;
    if (dot != std::string::npos && dot >= componentStart) name.erase(dot);
    name += ".$$$";
    // A log file that already ends in ".$$$" must not be its own temporary file.
    if (name == fileName) name += ".$$$";
    return name;
}

const std::string& DiskLogFileName(const DiskLog& log) { return log.fileName; }

void AttachDiskLog(LogContext& context, const std::string& fileName) {
    DiskLogs& logs = Logs();
    std::string name(CutText(fileName, FileNameCapacity));
    std::lock_guard<std::mutex> listGuard(logs.listLock);
    auto found = std::find_if(logs.list.begin(), logs.list.end(),
                              [&](const std::shared_ptr<DiskLog>& log) { return log->fileName == name; });
    std::shared_ptr<DiskLog> log;
    if (found != logs.list.end()) {
        log = *found;
    } else {
        log = std::make_shared<DiskLog>();
        log->fileName = name;
        log->temporaryName = TemporaryLogName(name);
        log->committingName = log->temporaryName + CommittingSuffix;
        log->threadStarted = CreateTask([log] { UpdateThread(log); }, DiskLogUrgency, "trlog update");
        logs.list.push_front(log);
    }
    std::lock_guard<std::mutex> guard(log->lock);
    log->users.insert(log->users.begin(), &context);
    context.SetDiskOutput(log);
}

void DetachDiskLog(LogContext& context) {
    DiskLogs& logs = Logs();
    std::shared_ptr<DiskLog> log = context.DiskOutput();
    if (!log) return;
    std::unique_lock<std::mutex> listGuard(logs.listLock);
    {
        std::lock_guard<std::mutex> guard(log->lock);
        auto user = std::find(log->users.begin(), log->users.end(), &context);
        if (user != log->users.end()) log->users.erase(user);
        context.SetDiskOutput(nullptr);
        if (!log->users.empty() || log->destroyed) return;
        logs.list.remove(log);
    }
    listGuard.unlock();
    DestroyDiskLog(log);
}

void WriteDiskLine(DiskLog& log, std::string_view line) {
    std::string record(line);
    record += "\r\n";
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.destroyed) return;
    if (!log.open) {
        // A temporary file that cannot be opened still counts as open, so
        // lines are lost until the next commit tries again.
        log.handle = OpenAtEnd(log.temporaryName);
        log.open = true;
    }
    if (log.handle != NoFile) (void)WriteRaw(log.handle, record.data(), record.size());
}

void DestroyAllDiskLogs() {
    DiskLogs& logs = Logs();
    std::lock_guard<std::mutex> listGuard(logs.listLock);
    while (!logs.list.empty()) {
        std::shared_ptr<DiskLog> log = logs.list.front();
        logs.list.pop_front();
        DestroyDiskLog(log);
    }
}

void SetCommitIntervalForTesting(int32_t milliseconds) {
    Logs().intervalMs.store(milliseconds > 0 ? milliseconds : CommitIntervalMs);
}

void WakeDiskLogsForTesting() {
    DiskLogs& logs = Logs();
    std::lock_guard<std::mutex> listGuard(logs.listLock);
    for (auto& log : logs.list) log->wakeUp.Signal();
}

}  // namespace bx
