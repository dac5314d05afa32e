#pragma once
// The TNI text form: parsing a whole file and writing one back. Parsing is
// a pure function over the text; any error names its line.
#include <string>
#include <string_view>

#include "common/config/item_table.h"
#include "common/config/tni_layout.h"

namespace bx::tni {

// Fills table from text; false with error "line N: reason" on the first fault.
// layout (optional) receives the comments and lines as written.
bool Parse(std::string_view text, ItemTable& table, std::string& error, Layout* layout = nullptr);
// The whole table as text; Parse(Format(t)) gives t again, byte for byte.
// With the layout the text was read with, unchanged lines and comments stay.
std::string Format(const ItemTable& table, const Layout* layout = nullptr);
// One value in the item syntax ("cardinal 80", "\"text\"", "hex 0A0B", ...).
// key (optional) lets the configuration's boolean items show as "boolean N".
std::string ValueText(std::string_view bytes, std::string_view key = {});
// An application or key name: bare when it can be, else a quoted string.
std::string NameText(std::string_view name);
// A quoted string with escapes.
std::string QuotedText(std::string_view bytes);

}  // namespace bx::tni
