#pragma once
// Label texts for widgets: the current language's text of a key, or the
// built-in English text when there is none, so Setup stays usable without
// its language files.
#include <string_view>

#include <QString>

#include "setup/ui/language.h"

namespace bx::setup {

inline QString UiText(std::string_view key, std::string_view english, std::string_view a = {}) {
    return QString::fromStdString(TextOrEnglish(key, english, a));
}

}  // namespace bx::setup
