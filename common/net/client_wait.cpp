#include "common/net/client_wait.h"

#include "common/net/wait_ready.h"

namespace bx {
namespace {

thread_local const ClientWaitHooks* threadHooks = nullptr;
thread_local bool inWait = false;

}  // namespace

void SetClientWaitHooks(const ClientWaitHooks* hooks) { threadHooks = hooks; }

// Keeping the pointer pairs both calls even if the hooks are replaced meanwhile.
ClientWait::ClientWait() : hooks_(inWait ? nullptr : threadHooks) {
    if (hooks_ == nullptr) return;
    inWait = true;
    hooks_->waiting();
}

ClientWait::~ClientWait() {
    if (hooks_ == nullptr) return;
    hooks_->resumed();
    inWait = false;
}

int WaitClientReadable(int socket, bool mayWait, int64_t deadlineMs) {
    WaitResult result = WaitUntilReady(socket, Readiness::Readable, 0);
    if (result == WaitResult::TimedOut && mayWait) {
        ClientWait wait;
        result = WaitUntilReady(socket, Readiness::Readable, deadlineMs);
    }
    switch (result) {
        case WaitResult::Ready:
        case WaitResult::HungUp:  // the read reports the end
            return 1;
        case WaitResult::TimedOut:
            return 0;
        case WaitResult::Error:
            break;
    }
    return -1;
}

}  // namespace bx
