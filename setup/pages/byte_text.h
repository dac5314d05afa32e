#pragma once
// Stored bytes in the widgets. A stored text need not be UTF-8 (an older
// file may hold Latin-1 names), so what a widget shows is kept apart from
// the bytes it came from: an untouched value is never written, and a
// value the user edited is written as what the user sees.
#include <QString>
#include <string>
#include <string_view>

namespace bx::setup {

// Well-formed UTF-8 as it is; every other byte as the Latin-1 character of
// that byte ("caf\xE9.log" shows as "café.log").
QString ShownText(std::string_view bytes);
// What to store for `text` shown in place of `stored`: the stored bytes
// themselves while the text is what ShownText(stored) gives, otherwise the
// text in UTF-8.
std::string StoredBytes(const QString& text, std::string_view stored);
// The text in UTF-8.
std::string Utf8Bytes(const QString& text);

}  // namespace bx::setup
