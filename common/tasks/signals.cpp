/*
 * Turns SIGINT, SIGTERM, SIGHUP and SIGWINCH into plain function calls on one detached thread.
 * BlockServerSignals has to run first, or a signal could take its default action in some thread
 * instead of waiting for sigwaitinfo. The functions run one after another in ordinary thread
 * context, so they may lock and allocate, but a slow one delays the next signal.
 */
#include "common/tasks/signals.h"

#include "common/tasks/alternate_stack.h"

#include <pthread.h>
#include <signal.h>

#include <memory>

namespace bx {
namespace {

sigset_t ServerSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGWINCH);
    return set;
}

void* SignalThread(void* arg) {
    std::unique_ptr<SignalHandlers> handlers(static_cast<SignalHandlers*>(arg));
    pthread_setname_np(pthread_self(), "signals");
    AlternateSignalStack signalStack;
    sigset_t set = ServerSignals();
    for (;;) {
        siginfo_t info;
        int sig = sigwaitinfo(&set, &info);
        // An interrupted wait also returns -1 and is simply begun again.
        if (sig < 0) continue;
        if ((sig == SIGINT || sig == SIGTERM) && handlers->shutdown)
            handlers->shutdown();
        else if (sig == SIGHUP && handlers->reload)
            handlers->reload();
        else if (sig == SIGWINCH && handlers->resize)
            handlers->resize();
    }
    return nullptr;
}

}  // namespace

void BlockServerSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    sigset_t set = ServerSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StartSignalThread(SignalHandlers handlers) {
    auto* arg = new SignalHandlers(std::move(handlers));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // Success hands arg to the new thread, which frees it; on failure it is still ours to delete.
    int rc = pthread_create(&thread, &attr, SignalThread, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        return false;
    }
    return true;
}

}  // namespace bx
