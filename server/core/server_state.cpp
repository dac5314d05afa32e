/*
 * Keeps the one ServerState, made on first use, with helpers that report start-up problems and
 * signal a shutdown through it.
 */
#include "server/core/server.h"

#include <stdint.h>
#include <unistd.h>

#include "common/console/console.h"
#include "server/http/common_log.h"
#include "server/translog/translog.h"

namespace bx {

ServerState& Server() {
    static ServerState* state = new ServerState;  // lives until _exit
    return *state;
}

void ReportProblem(const LogID* id, const StartLine& line) {
    LogTransaction(id, line.text);
    if (!line.problem) return;
    // A screen counts only if the server log's level includes it; otherwise standard error gets
    // the line too.
    if (HaveScreen() && (LogLevel(ServerLogID()) & LogLevelScreen)) return;
    std::string text = "bramblex: " + line.text;
    if (!line.detail.empty()) text += " (" + line.detail + ")";
    text += "\n";
    (void)!write(STDERR_FILENO, text.data(), text.size());
}

void RequestShutdown() { Server().shutdownRequest.Signal(); }

void CancelListener() {
    int fd = Server().wakeFd;
    if (fd < 0) return;
    // An eventfd write carries an 8-byte integer, which is added to its counter.
    uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

}  // namespace bx
