#include "setup/pages/text_items.h"

#include "common/config/item_table.h"
#include "setup/pages/byte_text.h"
#include "setup/store/config_store.h"

namespace bx::setup {

std::optional<std::string> LoadTextItem(ConfigStore& store, std::string_view app, std::string_view key, QLineEdit* entry,
                                        std::string_view shown) {
    entry->setMaxLength(static_cast<int>(TextItemCapacity));
    std::string text;
    if (!store.GetString(app, key, text, TextItemCapacity + 1)) {
        entry->setText(ShownText(shown));
        return std::nullopt;
    }
    entry->setText(ShownText(text));
    return text;
}

bool SaveTextItem(ConfigStore& store, std::string_view app, std::string_view key, const QLineEdit* entry,
                  const std::optional<std::string>& read, std::string_view shown, bool force) {
    // Compared as shown, so that bytes that are not UTF-8 survive untouched.
    bool untouched = entry->text() == ShownText(read ? std::string_view(*read) : shown);
    if (untouched && (read || !force)) return true;
    std::string text = Utf8Bytes(entry->text());
    // The entry's limit counts UTF-16 units, not bytes: 511 letters é fill 1022 bytes, so the byte
    // limit is applied again here.
    text.resize(UTF8CutLength(text, TextItemCapacity));
    return store.PutString(app, key, text);
}

bool SaveOptionalTextItem(ConfigStore& store, std::string_view app, std::string_view key, const QLineEdit* entry,
                          const std::optional<std::string>& read) {
    if (!entry->text().isEmpty()) return SaveTextItem(store, app, key, entry, read, {});
    // An empty stored text stays as it is: the user did not change what it shows.
    if (!read || read->empty()) return true;
    return store.DeleteKey(app, key);
}

}  // namespace bx::setup
