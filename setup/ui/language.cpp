// Loaded language tables: a cache by code with use counts under one lock,
// the current language, lookups with their substitutions.
#include "setup/ui/language.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "common/config/item_table.h"
#include "common/files/files.h"
#include "setup/ui/language_table.h"
#include "setup/store/store.h"

namespace bx::setup {
namespace {

// Loads language files into shared tables and turns keys into display text. A load takes a cached
// table or searches the directories for the code's file, then for the default language's, and
// parses what it finds. Each successful load adds a use that one drop must give back; the last
// drop deletes the table. One State holds cache, directories and current language, and its helpers
// expect the caller to hold the lock. Lookups read a table without the lock, so a handle is valid
// only while a use of it remains.
constexpr std::string_view FilePrefix = "Setup";
constexpr std::string_view FileSuffix = ".lng";

struct CacheEntry {
    std::string code;  // upper case
    int uses = 0;
    // Held by pointer, so handles stay valid when inserting or erasing moves the entries of the
    // vector.
    std::unique_ptr<LanguageTable> table;
};

struct State {
    std::mutex lock;
    std::vector<CacheEntry> cache;  // ordered by code
    // Empty until first needed or set, so a list set beforehand replaces the default.
    std::optional<std::vector<std::string>> directories;
    LanguageHandle current = nullptr;
    // The code as given, not in upper case. It is kept even if the load fails and current is
    // nullptr.
    std::string currentCode;
};

State& Languages() {
    static State state;
    return state;
}

// Changes ASCII letters only, so the result does not depend on the system's locale.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperCode(std::string_view code) {
    std::string out(code.substr(0, UTF8CutLength(code, LanguageCodeCapacity)));
    for (char& c : out) c = Upper(c);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

// A code becomes part of a file name: letters, digits, "-" and "_" only, so
// that no setting can point the load elsewhere.
bool UsableCode(std::string_view code) {
    if (code.empty()) return false;
    for (char c : code) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string> DefaultDirectories() {
    std::string dir = ProgramDirectory();
    // With no known program directory, the working directory is searched.
    if (dir.empty()) return {"."};
    return {dir, dir + "/../share/bramblex/lang"};
}

// Fills in the default on first use, so it needs the lock even just to read. The copy lets
// AvailableLanguages go on after unlocking.
std::vector<std::string> Directories(State& s) {
    if (!s.directories) s.directories = DefaultDirectories();
    return *s.directories;
}

std::string FileName(const std::string& dir, std::string_view prefix, std::string_view code) {
    std::string name = dir.empty() ? std::string() : dir + "/";
    name.append(prefix).append(".").append(code).append(FileSuffix);
    return name;
}

bool IsRegularFile(const std::string& name) {
    DirEntry entry;
    return FindFirst(name, entry) && !entry.directory;
}

// The file of exactly this code (upper case) in the first directory that has it.
std::optional<std::string> FindFile(State& s, std::string_view prefix, const std::string& upperCode) {
    if (!UsableCode(upperCode)) return std::nullopt;
    for (const std::string& dir : Directories(s)) {
        std::string name = FileName(dir, prefix, upperCode);
        if (IsRegularFile(name)) return name;
    }
    return std::nullopt;
}

LanguageHandle LoadLocked(State& s, std::string_view prefix, std::string_view code) {
    std::string upper = UpperCode(code);
    // Gives the entry or, if there is none, the place where it belongs, so the insert below keeps
    // the cache ordered.
    auto at = std::lower_bound(s.cache.begin(), s.cache.end(), upper,
                               [](const CacheEntry& e, const std::string& c) { return e.code < c; });
    if (at != s.cache.end() && at->code == upper) {
        ++at->uses;
        return at->table.get();
    }
    std::optional<std::string> file = FindFile(s, prefix, upper);
    // The English table is then cached under the code asked for: if "XX" has no file, the next
    // load of "XX" finds the table without searching again.
    if (!file) file = FindFile(s, prefix, std::string(DefaultLanguageCode));
    if (!file) return nullptr;
    auto table = std::make_unique<LanguageTable>();
    // A file that cannot be parsed gives no language; nothing is cached, so a later load tries
    // again.
    if (!ParseLanguageFile(*file, *table)) return nullptr;
    LanguageHandle handle = table.get();
    s.cache.insert(at, CacheEntry{upper, 1, std::move(table)});
    return handle;
}

void DropLocked(State& s, LanguageHandle handle) {
    if (!handle) return;
    // Searches by table, not by code, since callers hold only the handle. An unknown handle is
    // ignored.
    auto it =
        std::find_if(s.cache.begin(), s.cache.end(), [&](const CacheEntry& e) { return e.table.get() == handle; });
    if (it == s.cache.end()) return;
    if (--it->uses <= 0) s.cache.erase(it);
}

// Replaces the first occurrence of marker, keeping the text within room bytes.
void ReplaceFirst(std::string& text, std::string_view marker, std::string_view by, size_t room) {
    size_t at = text.find(marker);
    if (at == std::string::npos) return;
    // Only the first marker is replaced: "%a, %a" with "x" becomes "x, %a". The text is cut after
    // each replacement, so a long value can push the end of the text out.
    text.replace(at, marker.size(), by);
    text.resize(UTF8CutLength(text, room));
}

}  // namespace

void SetLanguageDirectories(std::vector<std::string> directories) {
    State& s = Languages();
    std::lock_guard guard(s.lock);
    s.directories = std::move(directories);
}

LanguageHandle LoadLanguage(std::string_view prefix, std::string_view code) {
    State& s = Languages();
    std::lock_guard guard(s.lock);
    return LoadLocked(s, prefix, code);
}

void DropLanguage(LanguageHandle handle) {
    State& s = Languages();
    std::lock_guard guard(s.lock);
    DropLocked(s, handle);
}

std::string LookupText(LanguageHandle handle, std::string_view key, std::string_view a, std::string_view b, uint32_t n,
                       size_t capacity) {
    // One byte of the capacity is set aside as for a terminator: the default 512 allows 511 bytes
    // of text.
    const size_t room = capacity > 0 ? capacity - 1 : 0;
    const LanguageNode* node = handle ? handle->Find(key) : nullptr;
    std::string text;
    if (!node) {
        // Without an entry the arguments themselves are the result, so a file name or number still
        // reaches the user. With no arguments the text is empty, on which LanguageName relies.
        text.append(a).append(b);
        text.resize(UTF8CutLength(text, room));
        return text;
    }
    text = node->value.substr(0, UTF8CutLength(node->value, room));
    // Each step searches the text left by the one before, so the order matters: a value for a that
    // contains "%b" keeps it, because %b is already done.
    ReplaceFirst(text, "%b", b, room);
    ReplaceFirst(text, "%a", a, room);
    ReplaceFirst(text, "%1", std::to_string(n), room);
    return text;
}

// Adds no use, so the caller must not drop this handle; that would take away the use that belongs
// to the current language.
CurrentLanguageInfo CurrentLanguage() {
    State& s = Languages();
    std::lock_guard guard(s.lock);
    return {s.current, s.currentCode};
}

void StartLanguage(std::string_view code) {
    State& s = Languages();
    std::lock_guard guard(s.lock);
    // Gives back the use held by the previous language; at the first start current is nullptr and
    // nothing happens.
    DropLocked(s, s.current);
    s.currentCode.assign(code.substr(0, UTF8CutLength(code, LanguageCodeCapacity)));
    s.current = LoadLocked(s, FilePrefix, code);
}

bool SetLanguage(std::string_view code) {
    std::string given(code.substr(0, UTF8CutLength(code, LanguageCodeCapacity)));
    {
        State& s = Languages();
        std::lock_guard guard(s.lock);
        // With "DE" current, "de" changes nothing and is not written to the settings.
        if (EqualsNoCase(given, s.currentCode)) return false;
        // The same file that the load below reads, not the English fallback.
        if (!FindFile(s, FilePrefix, UpperCode(given))) return false;
        // The file is known to exist at this point, so an unknown code leaves the old language in
        // place.
        DropLocked(s, s.current);
        s.currentCode = given;
        s.current = LoadLocked(s, FilePrefix, given);
    }
    // Runs after the lock is released. The switch has already happened, so the result is true even
    // if the settings file cannot be opened.
    VellumHandle settings = OpenSetupSettings();
    if (Vellum_INIValid(settings)) Vellum_INIPutString(settings, "Setup", "Language", given);
    Vellum_CloseINIFile(settings);
    return true;
}

std::vector<std::string> AvailableLanguages() {
    std::vector<std::string> dirs;
    {
        State& s = Languages();
        std::lock_guard guard(s.lock);
        dirs = Directories(s);
    }
    const std::string head = std::string(FilePrefix) + ".";
    std::vector<std::string> codes;
    for (const std::string& dir : dirs) {
        DIR* d = opendir(dir.empty() ? "." : dir.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string_view name = e->d_name;
            // Prefix and suffix take 6 + 4 = 10 bytes, so a longer name has at least one byte of
            // code, and the substr calls stay in range. "Setup.DE.lng" gives "DE".
            if (name.size() <= head.size() + FileSuffix.size() || name.substr(0, head.size()) != head ||
                name.substr(name.size() - FileSuffix.size()) != FileSuffix)
                continue;
            std::string_view code = name.substr(head.size(), name.size() - head.size() - FileSuffix.size());
            // Only names that the load finds: the code in upper case.
            if (!UsableCode(code) || code != UpperCode(code) || !IsRegularFile(FileName(dir, FilePrefix, code)))
                continue;
            // Copies the code, because the view points into the directory entry, which the next
            // readdir may overwrite.
            codes.emplace_back(code);
        }
        closedir(d);
    }
    std::sort(codes.begin(), codes.end());
    // A language found in several directories is listed once; unique removes only neighbours,
    // hence the sort before it.
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

std::string LanguageName(std::string_view code) {
    // Takes a use for the lookup and gives it back below, so a table loaded just for its name does
    // not stay in the cache.
    LanguageHandle handle = LoadLanguage(FilePrefix, code);
    std::string name = LookupText(handle, "Language.name");
    DropLanguage(handle);
    return name.empty() ? std::string(code) : name;
}

std::string Text(std::string_view key, std::string_view a, std::string_view b, uint32_t n) {
    return LookupText(CurrentLanguage().handle, key, a, b, n);
}

std::string TextOrEnglish(std::string_view key, std::string_view english, std::string_view a, std::string_view b) {
    LanguageHandle handle = CurrentLanguage().handle;
    const LanguageNode* node = handle ? handle->Find(key) : nullptr;
    // An entry with an empty text counts as missing here, whereas Text returns it as empty.
    if (node && !node->value.empty()) return LookupText(handle, key, a, b);
    // A table with one entry sends the English text through LookupText, so markers and length
    // limit work as they do for loaded texts. The result is a copy and outlives the table.
    LanguageTable builtIn;
    builtIn.Append("text", english);
    return LookupText(&builtIn, "text", a, b);
}

}  // namespace bx::setup
