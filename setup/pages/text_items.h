#pragma once
// Reading and writing the text items of the pages. What an entry shows is
// kept apart from the bytes it was read as (byte_text.h): an item is
// written only when the user changed what the entry showed at load.
#include <QLineEdit>
#include <optional>
#include <string>
#include <string_view>

namespace bx::setup {

class ConfigStore;

// File names and hosts: at most 511 bytes, read with a 512-byte buffer.
inline constexpr size_t TextItemCapacity = 511;

// Shows the stored text, or `shown` (what the server uses without the
// item) when the item cannot be read; returns the bytes read.
std::optional<std::string> LoadTextItem(ConfigStore& store, std::string_view app, std::string_view key, QLineEdit* entry,
                                        std::string_view shown);
// Writes the entry's text (in UTF-8, cut to the capacity on a character
// boundary) when it is no longer what was shown at load: the stored text,
// or `shown` when nothing was read. `force` writes an item that was not
// read even when it still shows `shown` (a value the server has no default
// for). False when a write failed.
bool SaveTextItem(ConfigStore& store, std::string_view app, std::string_view key, const QLineEdit* entry,
                  const std::optional<std::string>& read, std::string_view shown, bool force = false);
// For an item whose absence means "use the fallback" (a domain's own
// certificate, say): shown empty when absent, written only when changed,
// and removed when the user empties the entry. False when a write failed.
bool SaveOptionalTextItem(ConfigStore& store, std::string_view app, std::string_view key, const QLineEdit* entry,
                          const std::optional<std::string>& read);

}  // namespace bx::setup
