#include "server/http/common_log.h"

#include <algorithm>

#include <cstdint>
#include <mutex>

#include "common/console/screen_text.h"
#include "common/files/files.h"
#include "common/time/datetime.h"
#include "server/http/context.h"

namespace bx {
namespace {

// Lines of parallel requests go one at a time: each stays whole.
std::mutex& WriteLock() {
    static std::mutex* lock = new std::mutex;  // used until the process ends
    return *lock;
}

}  // namespace

void CommonLog(HTTPContext& context, std::string_view status, uint64_t size) {
    if (!context.settings->commonLog.enabled) return;
    if (!context.holdLogLine) {
        WriteCommonLogLine(context, status, size);
        return;
    }
    HeldLogLine& held = context.heldLogLine;
    held.kept = true;
    held.status.assign(status);
    held.size = size;
}

void WriteHeldLogLine(HTTPContext& context, bool delivered, uint64_t fileBytesSent) {
    HeldLogLine& held = context.heldLogLine;
    if (!held.kept) return;
    held.kept = false;
    WriteCommonLogLine(context, held.status, delivered ? held.size : std::min(fileBytesSent, held.size));
}

void WriteCommonLogLine(const HTTPContext& context, std::string_view status, uint64_t loggedSize) {
    std::string line;
    line.reserve(context.clientName.size() + context.requestLine.size() + 64);
    // A resolved name and the request line come from outside: escaped, so
    // that no byte can forge a line or a field.
    AppendLogText(context.clientName, line, SIZE_MAX);
    line.append(" - - ");
    line.append(FormatCurrentTime(CommonLogPicture, false));
    line.append("\"");
    AppendLogText(context.requestLine, line, SIZE_MAX, true);
    line.append("\" ");
    line.append(status).append(" ").append(std::to_string(loggedSize)).append("\r\n");

    const std::string& fileName = context.settings->commonLog.fileName;
    if (fileName.empty()) return;
    std::lock_guard<std::mutex> guard(WriteLock());
    FileHandle file = OpenAtEnd(fileName);
    if (file == NoFile) return;                // the line is lost, the request goes on
    WriteRaw(file, line.data(), line.size());  // one write: the line stays whole
    CloseFile(file);
}

}  // namespace bx
