#include "setup/shell/server_notice.h"

#include "common/tasks/named_event.h"
#include "setup/store/remote_client.h"

namespace bx::setup {

void NotifyServer(bool remote) {
    if (remote) {
        RemoteCommand('E', UpdatedEventWireName);
        RemoteCommand('Q', {});
        return;
    }
    // No event: no server of this instance runs, and nobody needs telling.
    if (auto updated = NamedEvent::Open(UpdatedEventName)) updated->Post();
}

}  // namespace bx::setup
