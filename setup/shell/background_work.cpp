#include "setup/shell/background_work.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <thread>

namespace bx::setup {
namespace {
int g_running = 0;  // window thread only
}  // namespace

void RunInBackground(const std::function<void()>& work) {
    QEventLoop loop;
    ++g_running;
    std::thread worker([&loop, &work] {
        work();
        // Queued: delivered inside loop.exec() below, never before it runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::AllEvents);
    worker.join();
    --g_running;
}

void OnWindowThread(QObject* context, std::function<void()> fn) {
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

bool BackgroundWorkRunning() { return g_running > 0; }

}  // namespace bx::setup
