// The three named events of the server's instance.
#include <stdio.h>

#include <optional>

#include "common/tasks/named_event.h"
#include "server/core/server.h"

namespace bx {
namespace {

struct Events {
    std::optional<NamedEvent> shutdown, updated, finished;
};

Events& E() {
    static Events* events = new Events;  // waited on by threads left behind at the end
    return *events;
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

void CreateNamedEvents() {
    Events& e = E();
    Create(e.shutdown, ShutdownEventName);
    Create(e.updated, UpdatedEventName);
    Create(e.finished, FinishedEventName);
}

bool WaitShutdownEvent() { return E().shutdown && E().shutdown->Wait(); }
bool PostUpdatedEvent() { return E().updated && E().updated->Post(); }
bool WaitUpdatedEvent() { return E().updated && E().updated->Wait(); }

void DrainUpdatedEvent() {
    if (E().updated) (void)E().updated->Wait(0);
}

void PostFinished() {
    if (E().finished) E().finished->Post();
}

void RemoveNamedEvents() {
    // Only our own names: one we could not create belongs to someone else.
    if (E().shutdown) NamedEvent::Remove(ShutdownEventName);
    if (E().updated) NamedEvent::Remove(UpdatedEventName);
    if (E().finished) NamedEvent::Remove(FinishedEventName);
}

}  // namespace bx
