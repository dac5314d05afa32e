#pragma once
// The one-line dialog: a prompt (its title) and one line of text.
#include <string>
#include <string_view>

class QWidget;

namespace bx::setup {

// Runs the dialog modally with `text` in the entry (at most capacity-1
// bytes). Returns the entry's text when the user pressed Enter, and an
// empty text on Esc or when the window was closed.
std::string AskOneLine(QWidget* owner, std::string_view prompt, std::string_view text, size_t capacity);

}  // namespace bx::setup
