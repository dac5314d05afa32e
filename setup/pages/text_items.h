#pragma once
// Reading and writing the text items of the pages: a text read at load is
// both what is shown and the comparison value; a changed text is written.
#include <QLineEdit>
#include <optional>
#include <string>
#include <string_view>

namespace bx::setup {

class ConfigStore;

// File names and hosts: at most 511 bytes, read with a 512-byte buffer.
inline constexpr size_t TextItemCapacity = 511;

// Shows the stored text, or `shown` when the item cannot be read; returns
// what was read.
std::optional<std::string> LoadTextItem(ConfigStore& store, std::string_view app, std::string_view key, QLineEdit* entry,
                                        std::string_view shown);
// Writes the entry's text (cut to the capacity on a character boundary)
// when it differs from what was read; an item not read is always written.
void SaveTextItem(ConfigStore& store, std::string_view app, std::string_view key, const QLineEdit* entry,
                  const std::optional<std::string>& read);

}  // namespace bx::setup
