/*
 * Chooses the wording of user messages: a source that has been set gets the key, the English text
 * and both arguments; without one, EnglishText fills in the arguments.
 */
#include "setup/store/store_texts.h"

namespace bx::setup {
namespace {

StoreTextSource& Source() {
    static StoreTextSource source;
    return source;
}

}  // namespace

void SetStoreTextSource(StoreTextSource source) { Source() = std::move(source); }

// Inserted text is not searched again, so a file name holding "%b" stays as it is.
std::string EnglishText(std::string_view english, std::string_view a, std::string_view b) {
    std::string text;
    for (size_t i = 0; i < english.size(); ++i) {
        if (english[i] == '%' && i + 1 < english.size() && (english[i + 1] == 'a' || english[i + 1] == 'b')) {
            text.append(english[i + 1] == 'a' ? a : b);
            ++i;
        } else {
            text += english[i];
        }
    }
    return text;
}

std::string StoreText(std::string_view key, std::string_view english, std::string_view a, std::string_view b) {
    if (Source()) return Source()(key, english, a, b);
    return EnglishText(english, a, b);
}

}  // namespace bx::setup
