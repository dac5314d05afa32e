#pragma once
// The transaction log: lines written through a LogID get a time stamp and
// the id's name and go to the outputs the context's level selects: disk
// (bit 0), screen (1), FIFO (2), syslog (3).
#include <memory>
#include <string>
#include <string_view>

namespace bx {

inline constexpr size_t LogLineCapacity = 1053;  // 1052 bytes and the NUL of the original
inline constexpr size_t LogIDNameLength = 128;
inline constexpr size_t StatusLineWidth = 80;
inline constexpr unsigned LogLevelDisk = 1, LogLevelScreen = 2, LogLevelPipe = 4, LogLevelSyslog = 8;

class LogContext;  // opaque; shared by many ids
using LogContextPtr = std::shared_ptr<LogContext>;

struct LogID {
    LogContextPtr context;
    std::string name;
};
using LogIDPtr = std::unique_ptr<LogID>;

// Module start (idempotent): notice context at level 0 with id "*******".
void InitTransactionLog();

LogContextPtr CreateLogContext();
void DiscardLogContext(LogContextPtr& context);
// The disk log's name keeps its letter case (names compare exactly).
void StartTransactionLogging(const LogContextPtr& context, std::string_view fileName, unsigned level);
unsigned LogLevel(const LogContextPtr& context);
// The file a disk log collects its lines in before they are committed.
std::string TemporaryLogName(const std::string& fileName);

LogIDPtr CreateLogID(const LogContextPtr& context, std::string_view name);
void DiscardLogID(LogIDPtr& id);
// Nothing when id is null or its context's level is 0.
void LogTransaction(const LogID* id, std::string_view text);
inline void LogTransaction(const LogIDPtr& id, std::string_view text) { LogTransaction(id.get(), text); }

void UpdateStatusLine(unsigned column, std::string_view text);
std::string StatusLineCopy();  // for tests

// Program end: commits every disk log, ends their threads, last notice to a FIFO reader.
void CloseTransactionLog();

// FIFO and syslog outputs.
void SetLogProgramName(std::string_view name, unsigned facility);
void SetSyslogHost(std::string_view host);
// Where the FIFO lives (default: working directory); for tests before the first line.
std::string PipePath();

// Seven-character label of a session's id: the socket number right-aligned,
// "*" and the last six digits when it does not fit.
std::string SessionLabel(int socket);

}  // namespace bx
