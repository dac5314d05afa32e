#include "setup/pages/text_items.h"

#include "common/config/item_table.h"
#include "setup/store/config_store.h"

namespace bx::setup {

std::optional<std::string> LoadTextItem(ConfigStore& store, std::string_view app, std::string_view key, QLineEdit* entry,
                                        std::string_view shown) {
    entry->setMaxLength(static_cast<int>(TextItemCapacity));
    std::string text;
    if (!store.GetString(app, key, text, TextItemCapacity + 1)) {
        entry->setText(QString::fromUtf8(shown.data(), static_cast<int>(shown.size())));
        return std::nullopt;
    }
    entry->setText(QString::fromStdString(text));
    return text;
}

void SaveTextItem(ConfigStore& store, std::string_view app, std::string_view key, const QLineEdit* entry,
                  const std::optional<std::string>& read) {
    std::string text = entry->text().toStdString();
    text.resize(UTF8CutLength(text, TextItemCapacity));
    if (!read || text != *read) store.PutString(app, key, text);
}

}  // namespace bx::setup
