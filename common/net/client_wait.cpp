/*
 * Calls the thread's hooks around the outermost ClientWait only; inner scopes store null and do
 * nothing.
 */
#include "common/net/client_wait.h"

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

}  // namespace bx
