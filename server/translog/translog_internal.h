#pragma once
// What the files of the transaction log share among themselves.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "server/translog/translog.h"

namespace bx {

struct DiskLog;

class LogContext {
public:
    // Read without a lock by every writer: a line written while the level
    // changes may go to the old or to the new outputs.
    std::atomic<unsigned> level{0};
    std::atomic<bool> disk{false}, screen{false}, pipe{false}, syslog{false};

    std::shared_ptr<DiskLog> DiskOutput() const {
        std::lock_guard<std::mutex> guard(diskMutex_);
        return disk_;
    }
    void SetDiskOutput(std::shared_ptr<DiskLog> log) {
        std::lock_guard<std::mutex> guard(diskMutex_);
        disk_ = std::move(log);
    }

private:
    mutable std::mutex diskMutex_;  // a leaf: nothing is taken while it is held
    std::shared_ptr<DiskLog> disk_;
};

// Line format: time stamp, blank, id name, two blanks, text; cut to fit.
std::string FormatLogLine(std::string_view name, std::string_view text);
// Cuts text to at most capacity bytes, never inside a UTF-8 sequence.
std::string_view CutText(std::string_view text, size_t capacity);

// Disk output (disk_log.cpp).
void AttachDiskLog(LogContext& context, const std::string& fileName);
void DetachDiskLog(LogContext& context);
const std::string& DiskLogFileName(const DiskLog& log);  // fixed at creation
void WriteDiskLine(DiskLog& log, std::string_view line);
void DestroyAllDiskLogs();
void SetCommitIntervalForTesting(int32_t milliseconds);  // <= 0: the normal minute
void WakeDiskLogsForTesting();

// Use counts and the settings shared by the FIFO and syslog outputs.
std::mutex& CountsLock();
void UpdateOutputUse(bool newPipe, bool oldPipe, bool newSyslog, bool oldSyslog);
std::string ProgramName();
unsigned SyslogFacility();

// FIFO output (pipe_output.cpp).
void SwitchPipeOn(bool first);
void SwitchPipeOff(bool last);
void PipeLine(std::string_view line);
void MarkPipeShuttingDown();
void WakePipeWriter();

// Syslog output (syslog_output.cpp).
void SwitchSyslogOn(bool first);
void SwitchSyslogOff(bool last);
void SyslogLine(std::string_view line);
std::string SyslogDatagram(std::string_view line);  // the datagram's text, for tests

// The log's own notices (log_context.cpp).
void LogNotice(std::string_view text);

inline constexpr std::string_view NoticeIDName = "*******";

}  // namespace bx
