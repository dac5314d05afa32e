#pragma once
// Text that came from elsewhere (a client, another program's file) made
// safe to show on a terminal or in a log: it can never forge a line or
// send a control sequence.
#include <string>
#include <string_view>

namespace bx {

// Printable ASCII and valid UTF-8 (without C1 controls) kept, every other
// byte and the backslash as \xNN; cut after maxBytes input bytes with "...".
std::string PrintableText(std::string_view bytes, size_t maxBytes = 200);

}  // namespace bx
