#pragma once
// The notice to the server after editing: remotely the service posts the
// server's UPDATED event ("E", then "Q"); locally the event is posted when a
// server runs (a poster never creates it).
namespace bx::setup {

enum class NoticeResult { Told, NoServer, Failed };

// The program ends normally whatever the result; it is shown to the user.
NoticeResult NotifyServer(bool remote);

}  // namespace bx::setup
