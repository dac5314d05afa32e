#pragma once
// One line per event on standard error (the journal under systemd). Text
// that came from a client is shown escaped, so that it can never forge a
// line or control the terminal; passwords are never given to it.
#include <string>
#include <string_view>

namespace bx::remoted {

// Writes "bramblex-remoted: <line>" as one write.
void LogLine(std::string_view line);
// Client bytes as printable text: printable ASCII and valid UTF-8 kept,
// every other byte as \xNN, cut after maxBytes input bytes with "...".
std::string Printable(std::string_view bytes, size_t maxBytes = 200);

}  // namespace bx::remoted
