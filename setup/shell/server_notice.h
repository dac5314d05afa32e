#pragma once
// The notice to the server after editing: remotely the service posts the
// server's UPDATED event ("E", then "Q"); locally the event is posted when a
// server runs (a poster never creates it).
namespace bx::setup {

// Results are ignored: the program ends normally either way.
void NotifyServer(bool remote);

}  // namespace bx::setup
