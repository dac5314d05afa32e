#include "setup/shell/server_notice.h"

#include "common/tasks/named_event.h"
#include "setup/store/remote_client.h"

namespace bx::setup {

NoticeResult NotifyServer(bool remote) {
    if (remote) {
        bool told = RemoteCommand('E', UpdatedEventWireName);
        RemoteCommand('Q', {});
        return told ? NoticeResult::Told : NoticeResult::Failed;
    }
    // No event: no server of this instance runs, and nobody needs telling.
    auto updated = NamedEvent::Open(UpdatedEventName);
    if (!updated) return NoticeResult::NoServer;
    updated->Post();
    return NoticeResult::Told;
}

}  // namespace bx::setup
