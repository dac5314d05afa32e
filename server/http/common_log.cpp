#include "server/http/common_log.h"

#include <cstdint>

#include "common/console/screen_text.h"
#include "common/files/files.h"
#include "common/time/datetime.h"
#include "server/http/context.h"
#include "server/http/http_settings.h"

namespace bx {

CommonLogState& CommonLogSettings() {
    static CommonLogState* state = new CommonLogState;  // used until the process ends
    return *state;
}

bool CommonLogEnabled() { return CommonLogSettings().enabled.load(std::memory_order_relaxed); }
bool HeaderLogging() { return CommonLogSettings().headerLogging.load(std::memory_order_relaxed); }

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

    CommonLogState& state = CommonLogSettings();
    LockGuard guard(state.lock);
    if (state.fileName.empty()) return;
    FileHandle file = OpenAtEnd(state.fileName);
    if (file == NoFile) return;                // the line is lost, the request goes on
    WriteRaw(file, line.data(), line.size());  // one write: the line stays whole
    CloseFile(file);
}

}  // namespace bx
