// shutdown and reload: posts of the server's named events.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "common/tasks/named_event.h"
#include "tools/bramblexctl/commands.h"

namespace bx::ctl {
namespace {

// The longest --wait accepted (a day).
constexpr uint64_t MaxWaitSeconds = 86400;

int NoServer(std::string_view name) {
    return Fail(ExitFailure, "no server is running (event " + PosixEventName(name) + " not found)");
}

bool ParseSeconds(const std::string& text, uint64_t& seconds) {
    if (text.empty() || text.size() > 6) return false;
    seconds = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        seconds = seconds * 10 + static_cast<uint64_t>(c - '0');
    }
    return seconds <= MaxWaitSeconds;
}

}  // namespace

int Shutdown(const Args& args) {
    std::optional<uint64_t> wait;
    if (args.size() == 2 && args[0] == "--wait") {
        uint64_t seconds = 0;
        if (!ParseSeconds(args[1], seconds))
            return Usage("--wait needs a whole number of seconds (0.." + std::to_string(MaxWaitSeconds) + ")");
        wait = seconds;
    } else if (!args.empty()) {
        return Usage("usage: bramblexctl shutdown [--wait SECONDS]");
    }
    // FINISHED is opened before the post, so that its post cannot be missed.
    std::optional<NamedEvent> finished;
    if (wait) {
        finished = NamedEvent::Open(FinishedEventName);
        if (!finished) return NoServer(FinishedEventName);
    }
    auto shutdown = NamedEvent::Open(ShutdownEventName);
    if (!shutdown) return NoServer(ShutdownEventName);
    if (!shutdown->Post()) return Fail(ExitFailure, "cannot post the shutdown event");
    if (!wait) return ExitOk;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(*wait);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        if (finished->Wait(static_cast<int>(left.count()))) break;
        if (std::chrono::steady_clock::now() >= limit)
            return Fail(ExitFailure, "the server did not finish within " + std::to_string(*wait) + " s");
    }
    finished->Post();  // release every other waiter too
    return ExitOk;
}

int Reload(const Args& args) {
    if (!args.empty()) return Usage("usage: bramblexctl reload");
    auto updated = NamedEvent::Open(UpdatedEventName);
    if (!updated) return NoServer(UpdatedEventName);
    if (!updated->Post()) return Fail(ExitFailure, "cannot post the reload event");
    return ExitOk;
}

}  // namespace bx::ctl
