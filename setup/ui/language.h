#pragma once
// Language strings: every text of Setup is looked up by a dotted key in
// "Setup.<CODE>.lng" (beside the executable, then ../share/bramblex/lang).
// Loaded tables are cached by code with a use count under one lock;
// lookups take no lock (a table never changes after loading).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bx::setup {

inline constexpr size_t LanguageLineCapacity = 1024;
inline constexpr size_t LanguageComponentCapacity = 63;
inline constexpr size_t LanguageCodeCapacity = 31;
inline constexpr size_t LookupCapacity = 512;  // default result buffer
inline constexpr std::string_view DefaultLanguageCode = "EN";

struct LanguageTable;                         // opaque
using LanguageHandle = const LanguageTable*;  // nullptr: no language

// Directories searched for language files, in order; by default the
// executable's directory, then its ../share/bramblex/lang. Tests set their own.
void SetLanguageDirectories(std::vector<std::string> directories);

LanguageHandle LoadLanguage(std::string_view prefix, std::string_view code);
void DropLanguage(LanguageHandle handle);
std::string LookupText(LanguageHandle handle, std::string_view key, std::string_view a = {}, std::string_view b = {},
                       uint32_t n = 0, size_t capacity = LookupCapacity);

struct CurrentLanguageInfo {
    LanguageHandle handle = nullptr;
    std::string code;  // as the user gave it
};
CurrentLanguageInfo CurrentLanguage();
// Start-up: makes LoadLanguage(prefix, code) the current language.
void StartLanguage(std::string_view code);
// Switches when the code differs (ignoring case) and its file exists;
// writes "Setup"/"Language" to the Setup settings file.
bool SetLanguage(std::string_view code);
// Codes of the language files found, upper case, sorted.
std::vector<std::string> AvailableLanguages();
// The language's own name for itself ("Deutsch"), from its file's
// "Language.name"; the code when the file has none.
std::string LanguageName(std::string_view code);

// Shorthand for LookupText(CurrentLanguage().handle, key, ...).
std::string Text(std::string_view key, std::string_view a = {}, std::string_view b = {}, uint32_t n = 0);

// The text of key in the current language; the English text (with the same
// substitutions) when no language is loaded or the key has no text there.
std::string TextOrEnglish(std::string_view key, std::string_view english, std::string_view a = {},
                          std::string_view b = {});

}  // namespace bx::setup
