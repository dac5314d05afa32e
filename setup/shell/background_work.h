#pragma once
// Remote work (connecting, reading, writing, telling the server) runs on a
// thread of its own while the window that started it keeps painting and
// answering its Cancel button; the window thread waits in an event loop.
#include <functional>

class QObject;

namespace bx::setup {

// One piece of remote work (the whole opening of a remote file: connecting,
// logging in, choosing the form, reading every item; or the whole save)
// ends within this time however slowly the service answers; each wait
// within it has the client's own time-out too.
inline constexpr int RemoteWorkDeadlineMs = 120 * 1000;

// Runs work on a worker thread and returns when it has ended. Meanwhile the
// window thread handles events (a Cancel click calls RemoteCancel, which
// ends any wait of the work at once).
void RunInBackground(const std::function<void()>& work);
// From the worker: runs fn on context's thread, later (context must outlive
// the work).
void OnWindowThread(QObject* context, std::function<void()> fn);
// True while RunInBackground is waiting.
bool BackgroundWorkRunning();

}  // namespace bx::setup
