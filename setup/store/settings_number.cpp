// Numbers kept as decimal text in the Setup settings file.
#include <string>

#include "setup/store/store.h"

namespace bx::setup {
namespace {

constexpr size_t NumberTextCapacity = 32;

}  // namespace

std::optional<uint32_t> ReadSettingNumber(const VellumHandle& handle, std::string_view app, std::string_view key) {
    std::string text;
    if (!Vellum_INIGetString(handle, app, key, text, NumberTextCapacity)) return std::nullopt;
    // Only a text of digits is a number; anything else (a stray letter, a
    // sign, a value past 32 bits) counts as absent, so the default applies
    // and "Remote" reads as local.
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

void WriteSettingNumber(VellumHandle& handle, std::string_view app, std::string_view key, uint32_t number) {
    Vellum_INIPutString(handle, app, key, std::to_string(number));
}

}  // namespace bx::setup
