#pragma once
// The manual page of bramblex-setup as HTML for the help window: a small
// reader of the man macros our pages use (.TH .SH .SS .PP .TP .TQ .IP .RS
// .RE .nf .fi .br and the font macros), with the usual escapes. Unknown
// requests are skipped; text is always escaped, so nothing in the page can
// become markup.
#include <string>
#include <string_view>

namespace bx::setup {

std::string ManualHtml(std::string_view page);

}  // namespace bx::setup
