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

// Appends text as it may go into a log file, a FIFO or a datagram: bytes
// below 0x20, DEL, C1 controls and bytes of malformed UTF-8 become "\xHH"
// (upper-case hex), so no client can forge a line or reach a terminal.
// With quoted, '"' and '\' become "\"" and "\\" as well (a quoted field
// of the common log). out never grows past capacity bytes: the text is cut
// before the character that would not fit whole. Returns the bytes of text
// taken.
size_t AppendLogText(std::string_view text, std::string& out, size_t capacity, bool quoted = false);

}  // namespace bx
