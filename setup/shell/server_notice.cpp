#include "setup/shell/server_notice.h"

#include "common/net/remote_commands.h"
#include "common/tasks/directory_instance.h"
#include "common/tasks/named_event.h"
#include "setup/store/remote_client.h"

namespace bx::setup {

NoticeResult NotifyServer(bool remote) {
    if (remote) {
        bool told = RemoteCommand(remote::PostEvent, UpdatedEventWireName);
        RemoteCommand(remote::Quit, {});
        return told ? NoticeResult::Told : NoticeResult::Failed;
    }
    // The server running in this directory says under which instance it
    // runs; without one (no server, or one that could not lock the
    // directory) the event of Setup's own instance is the one to post.
    std::optional<std::string> instance = RunningInstanceIn(".");
    auto updated =
        instance ? NamedEvent::OpenForInstance(UpdatedEventName, *instance) : NamedEvent::Open(UpdatedEventName);
    // No event: no server of that instance runs, and nobody needs telling.
    if (!updated) return NoticeResult::NoServer;
    updated->Post();
    return NoticeResult::Told;
}

}  // namespace bx::setup
