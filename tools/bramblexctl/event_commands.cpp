// shutdown and reload: posts of the server's named events.
#include <errno.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "common/console/printable.h"
#include "common/tasks/name_owner.h"
#include "common/tasks/named_event.h"
#include "common/tasks/reload_status.h"
#include "common/tasks/tasks.h"
#include "tools/bramblexctl/commands.h"

namespace bx::ctl {
namespace {

// The longest --wait accepted (a day).
constexpr uint64_t MaxWaitSeconds = 86400;
// A reload is reading one small file: a few seconds cover a busy machine.
constexpr uint64_t DefaultReloadWaitSeconds = 5;
constexpr uint32_t ReloadPollMs = 20;
// The server's reason for refusing a file, as much as a terminal line shows.
constexpr size_t ReasonShownBytes = 1000;

// Opens an event of the server; a missing name means that no server runs,
// any other failure is named as it is (a service's events may be closed to us).
std::optional<NamedEvent> OpenEvent(std::string_view name, int& status) {
    std::string error;
    int code = 0;
    std::optional<NamedEvent> event = NamedEvent::Open(name, &error, &code);
    if (event) return event;
    if (code == ENOENT)
        status = Fail(ExitFailure, "no server is running (event " + PosixEventName(name) + " not found)");
    else
        status = Fail(ExitFailure, "cannot open the event " + error);
    return std::nullopt;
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
    int status = ExitFailure;
    std::optional<NamedEvent> finished;
    if (wait) {
        finished = OpenEvent(FinishedEventName, status);
        if (!finished) return status;
    }
    auto shutdown = OpenEvent(ShutdownEventName, status);
    if (!shutdown) return status;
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
    uint64_t wait = DefaultReloadWaitSeconds;
    if (args.size() == 2 && args[0] == "--wait") {
        if (!ParseSeconds(args[1], wait))
            return Usage("--wait needs a whole number of seconds (0.." + std::to_string(MaxWaitSeconds) + ")");
    } else if (!args.empty()) {
        return Usage("usage: bramblexctl reload [--wait SECONDS]");
    }
    int status = ExitFailure;
    auto updated = OpenEvent(UpdatedEventName, status);
    if (!updated) return status;
    // The server made its events: their owner is the only one whose answer counts.
    std::optional<uid_t> server = NameOwner(EventFilePath(UpdatedEventName));
    const uint64_t postedAt = MillisecondCounter();
    if (!updated->Post()) return Fail(ExitFailure, "cannot post the reload event");
    if (wait == 0) return ExitOk;
    // The outcome of the first reload that read the file after our post.
    const uint64_t limit = postedAt + wait * 1000;
    for (;;) {
        std::optional<ReloadStatus> result;
        if (server) result = ReadReloadStatus(*server);
        if (result && result->readAtMs >= postedAt) {
            if (result->accepted) return ExitOk;
            return Fail(ExitFailure, "the server refused the configuration file (" + PrintableText(result->reason, ReasonShownBytes) +
                                         "); it keeps the running settings");
        }
        if (MillisecondCounter() >= limit)
            return Fail(ExitFailure, "the server did not confirm the reload within " + std::to_string(wait) + " s");
        Sleep(ReloadPollMs);
    }
}

}  // namespace bx::ctl
