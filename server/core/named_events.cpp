// The three named events of the server's instance, and its reload status.
#include <stdio.h>
#include <unistd.h>

#include <optional>

#include "common/tasks/name_owner.h"
#include "common/tasks/named_event.h"
#include "common/tasks/reload_status.h"
#include "server/core/server.h"

namespace bx {
namespace {

struct Events {
    std::optional<NamedEvent> shutdown, updated, finished;
};

Events& ServerEvents() {
    static Events* events = new Events;  // waited on by threads left behind at the end
    return *events;
}

constexpr std::string_view EventNames[] = {ShutdownEventName, UpdatedEventName, FinishedEventName};

// A name made by another user is neither used nor removed: its owner could
// post it (or keep it from being posted), so the server would run without
// a working stop, or answer bramblexctl with someone else's text.
std::optional<std::string> ForeignName() {
    const uid_t self = geteuid();
    for (std::string_view name : EventNames) {
        std::string path = EventFilePath(name);
        if (auto owner = NameOwner(path); owner && *owner != self)
            return ForeignNameMessage("The event " + path, *owner);
    }
    std::string status = InstanceFilePath(ReloadStatusName);
    if (auto owner = NameOwner(status); owner && *owner != self)
        return ForeignNameMessage("The reload status file " + status, *owner);
    return std::nullopt;
}

std::string Refusal(const std::string& foreign) {
    return foreign + "; not starting (remove it, or run with another BRAMBLEX_INSTANCE)";
}

void Create(std::optional<NamedEvent>& slot, std::string_view name) {
    std::string error;
    slot = NamedEvent::CreateFresh(name, &error);
    if (!slot) {
        std::string line = "Cannot create the event " + PosixEventName(name) + " (" + error + ")";
        fprintf(stderr, "%s\n", line.c_str());
        Server().notices.push_back({line, false, ""});  // already on standard error
    }
}

}  // namespace

bool CreateNamedEvents(std::string& refusal) {
    if (auto foreign = ForeignName()) {
        refusal = Refusal(*foreign);
        return false;
    }
    Events& e = ServerEvents();
    Create(e.shutdown, ShutdownEventName);
    Create(e.updated, UpdatedEventName);
    Create(e.finished, FinishedEventName);
    // Held from the start, so that nobody can take the name before the
    // first reload; its time 0 answers no one's post.
    bool statusWritten = WriteReloadStatus(ReloadStatus{});
    if (!e.shutdown || !e.updated || !e.finished || !statusWritten) {
        // Made by someone else between the check and the creation?
        if (auto foreign = ForeignName()) {
            refusal = Refusal(*foreign);
            RemoveNamedEvents();
            return false;
        }
    }
    return true;
}

bool WaitShutdownEvent() { return ServerEvents().shutdown && ServerEvents().shutdown->Wait(); }
bool PostUpdatedEvent() { return ServerEvents().updated && ServerEvents().updated->Post(); }
bool WaitUpdatedEvent() { return ServerEvents().updated && ServerEvents().updated->Wait(); }

void DrainUpdatedEvent() {
    if (ServerEvents().updated) (void)ServerEvents().updated->Wait(0);
}

void PostFinished() {
    if (ServerEvents().finished) ServerEvents().finished->Post();
}

void RemoveNamedEvents() {
    // Only our own names: one we could not create belongs to someone else.
    if (ServerEvents().shutdown) NamedEvent::Remove(ShutdownEventName);
    if (ServerEvents().updated) NamedEvent::Remove(UpdatedEventName);
    if (ServerEvents().finished) NamedEvent::Remove(FinishedEventName);
    RemoveReloadStatus();
}

}  // namespace bx
