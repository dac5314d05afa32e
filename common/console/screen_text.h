#pragma once
// What may reach the terminal: text from clients (request lines, host
// names) must never carry control sequences to the screen.
#include <string>
#include <string_view>

namespace bx {

// Appends the character at text[pos] in its displayable form and returns the
// position after it. One character fills one column: a well-formed UTF-8
// sequence is kept whole; a tab becomes a blank; control characters (C0, DEL,
// C1) and malformed bytes become "?".
size_t AppendScreenCharacter(std::string_view text, size_t pos, std::string& out);

}  // namespace bx
