/*
 * Exercises the language files in two layers. First, texts are parsed into a LanguageTable and
 * looked up directly, driven by tables of cases; then real files in two directories are loaded
 * through the cache, switched and listed. The file tests share process-wide state (the directory
 * list, the file names and the current language), which the fixture sets up before each of them.
 */
#include "setup/ui/language.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/config/tests/test_dir.h"
#include "setup/ui/language_table.h"
#include "setup/store/store.h"

namespace bx::setup {
namespace {

using test::TempDir;
using test::WriteFile;

struct ParseCase {
    const char* name;
    std::string text;
    std::string key;
    std::string expected;
};

// The file format: one file text, one key, the value it gives.
const ParseCase ParseCases[] = {
    {"plain", "Page1.Port Port number\n", "Page1.Port", "Port number"},
    {"leading blanks of line and value", "   \t Key    value\n", "Key", "value"},
    {"trailing blanks kept", "Key value  \n", "Key", "value  "},
    {"key alone", "Key\nOther x\n", "Key", ""},
    {"comment", "# Key hidden\nKey shown\n", "Key", "shown"},
    {"indented comment", "   #Key hidden\n", "Key", ""},
    {"empty lines", "\n\n   \nKey v\n", "Key", "v"},
    {"CR ignored", "Key va\rlue\r\n", "Key", "value"},
    {"last line without LF", "Key v", "Key", "v"},
    {"Ctrl-Z ends the file", "A a\n  \x1a rest\nKey lost\n", "Key", ""},
    {"repeat appends", "Key x\nKey y\n", "Key", "xy"},
    {"double quoted", "Key \"  spaced  \"\n", "Key", "  spaced  "},
    {"single quote keeps apostrophe", "Key 'it's fine'\n", "Key", "it's fine"},
    {"continuation", "Key \"first\n  second\"\nNext n\n", "Key", "first\r\n  second"},
    {"continuation over three lines", "Key 'a\nb\nc'\n", "Key", "a\r\nb\r\nc"},
    {"continuation takes comments as text", "Key \"a\n# b\"\n", "Key", "a\r\n# b"},
    {"continuation to end of file", "Key \"open\nmore", "Key", "open\r\nmore"},
    {"other quote does not close", "Key \"a'\nb\"\n", "Key", "a'\r\nb"},
    {"lone quote opens", "Key \"\nx\"\n", "Key", "\r\nx"},
    {"quoted repeat appends", "Key 'a'\nKey \"b\"\n", "Key", "ab"},
    {"keys are case-sensitive", "key lower\nKey upper\n", "Key", "upper"},
    {"parent has no text", "Page1.Port p\n", "Page1", ""},
    {"child of a value", "Page1 p\nPage1.Port q\n", "Page1", "p"},
    {"deep key", "a.b.c.d deep\n", "a.b.c.d", "deep"},
    {"missing sibling", "a.b x\n", "a.c", ""},
    {"long line cut", "Key " + std::string(2000, 'x') + "\n", "Key", std::string(1020, 'x')},
    {"component cut to 63", "K" + std::string(70, 'c') + " v\n", "K" + std::string(62, 'c'), "v"},
};

TEST(LanguageFile, FormatTable) {
    // A fresh table for each case, since a repeated key appends to the text already there.
    for (const ParseCase& c : ParseCases) {
        LanguageTable table;
        ParseLanguageText(c.text, table);
        // A capacity of 4096 lies above the longest value here, so the cut to 1020 characters in
        // the long-line case comes from the parser and not from the lookup.
        EXPECT_EQ(LookupText(&table, c.key, {}, {}, 0, 4096), c.expected) << c.name;
    }
}

TEST(LanguageFile, SiblingsInByteOrder) {
    LanguageTable table;
    ParseLanguageText("b 2\nB 1\n\xc3\xa9 4\na 3\n", table);
    std::string order;
    // The values join in the order the children are walked, so a wrong order shows as wrong
    // digits.
    for (const auto& [name, node] : table.root.children) order += node.value;
    EXPECT_EQ(order, "1324");  // "B" < "a" < "b" < "\xc3\xa9"
}

struct LookupCase {
    const char* name;
    const char* value;  // nullptr: key absent
    const char* a;
    const char* b;
    uint32_t n;
    // One more than the bytes the result may hold: 4 leaves "abc" of "abcdef". With 3, two bytes
    // are left, which would split the two-byte letter after "a", so that letter is dropped whole.
    size_t capacity;
    std::string expected;
};

// %b is replaced before %a, and of %a just the first. So "%b|%a" with b = "%a" becomes "%a|%a" and
// then "A|%a".
const LookupCase LookupCases[] = {
    {"plain", "Hello", "", "", 0, LookupCapacity, "Hello"},
    {"absent gives a then b", nullptr, "A", "B", 0, LookupCapacity, "AB"},
    {"absent plain is empty", nullptr, "", "", 0, LookupCapacity, ""},
    {"first %a only", "%a and %a", "X", "", 0, LookupCapacity, "X and %a"},
    {"%b before %a", "%a-%b", "A", "B", 0, LookupCapacity, "A-B"},
    {"%b text holding %a is replaced again", "%b|%a", "A", "%a", 0, LookupCapacity, "A|%a"},
    {"%1 decimal", "page %1 of", "", "", 42, LookupCapacity, "page 42 of"},
    {"%1 zero", "%1", "", "", 0, LookupCapacity, "0"},
    {"empty value", "", "A", "B", 0, LookupCapacity, ""},
    {"cut to capacity", "abcdef", "", "", 0, 4, "abc"},
    {"cut after substitution", "ab%a", "XYZ", "", 0, 5, "abXY"},
    {"absent cut", nullptr, "abc", "def", 0, 5, "abcd"},
    {"no cut inside UTF-8", "a\xc3\xa9", "", "", 0, 3, "a"},
};

TEST(LanguageLookup, SubstitutionTable) {
    for (const LookupCase& c : LookupCases) {
        LanguageTable table;
        // An absent key and an empty value differ: the first gives a and b joined, the second
        // gives nothing.
        if (c.value) table.Append("Key", c.value);
        EXPECT_EQ(LookupText(&table, "Key", c.a, c.b, c.n, c.capacity), c.expected) << c.name;
    }
    // No table at all counts as an absent key.
    EXPECT_EQ(LookupText(nullptr, "Key", "a", "b"), "ab");
}

// Gives each test an English file in both directories and a German one in the second. The files
// are written by relative paths but searched under dir.Path(), so the tests count on dir being the
// current directory.
class LanguageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories("bin");
        std::filesystem::create_directories("share");
        SetLanguageDirectories({dir.Path() + "/bin", dir.Path() + "/share"});
        // The INI form, so that a language switch is recorded in the Setup.ini which a test below
        // reads.
        StoreSetFileNames(false);
        WriteFile("bin/Setup.EN.lng", "Opening.go GO\nOpening.exit Exit\n");
        WriteFile("share/Setup.DE.lng", "Opening.go LOS\n");
        WriteFile("share/Setup.EN.lng", "Opening.go wrong directory\n");
    }
    // Runs while dir still exists, and leaves English as the current language for the next test.
    void TearDown() override { StartLanguage("EN"); }
    TempDir dir;
};

TEST_F(LanguageFiles, FirstDirectoryThenSecondThenEnglish) {
    LanguageHandle en = LoadLanguage("Setup", "en");
    LanguageHandle de = LoadLanguage("Setup", "De");
    LanguageHandle fr = LoadLanguage("Setup", "fr");
    EXPECT_EQ(LookupText(en, "Opening.go"), "GO");
    EXPECT_EQ(LookupText(de, "Opening.go"), "LOS");
    EXPECT_EQ(LookupText(fr, "Opening.go"), "GO");  // English, cached under FR
    // The English fallback has a cache entry of its own, so the handles differ though the text is
    // the same.
    EXPECT_NE(fr, en);
    EXPECT_EQ(LoadLanguage("Setup", "FR"), fr);  // same cache entry, one more use
    // fr was loaded twice and is dropped twice, which brings its use count to zero.
    for (auto h : {en, de, fr, fr}) DropLanguage(h);
}

TEST_F(LanguageFiles, UseCountsKeepTablesAlive) {
    LanguageHandle first = LoadLanguage("Setup", "DE");
    LanguageHandle second = LoadLanguage("Setup", "de");
    EXPECT_EQ(first, second);
    DropLanguage(first);
    EXPECT_EQ(LookupText(second, "Opening.go"), "LOS");  // still cached
    DropLanguage(second);
    DropLanguage(second);  // no longer in the cache: ignored
    DropLanguage(nullptr);
}

TEST_F(LanguageFiles, NoFileGivesNoTable) {
    // Both English files must go, since a code without a file falls back to English. The German
    // file stays and must not be taken for FR.
    std::filesystem::remove("bin/Setup.EN.lng");
    std::filesystem::remove("share/Setup.EN.lng");
    EXPECT_EQ(LoadLanguage("Setup", "FR"), nullptr);
    EXPECT_EQ(LoadLanguage("Setup", "../bin/Setup"), nullptr);  // codes never name other files
}

TEST_F(LanguageFiles, DirectoryIsNoLanguageFile) {
    std::filesystem::remove("bin/Setup.EN.lng");
    std::filesystem::remove("share/Setup.EN.lng");
    std::filesystem::create_directories("bin/Setup.EN.lng");
    EXPECT_EQ(LoadLanguage("Setup", "EN"), nullptr);
}

TEST_F(LanguageFiles, SetLanguageSwitchesAndRecords) {
    StartLanguage("en");
    EXPECT_EQ(CurrentLanguage().code, "en");
    EXPECT_EQ(Text("Opening.go"), "GO");
    EXPECT_FALSE(SetLanguage("EN"));  // same code, any case
    // LoadLanguage would answer this code with the English table; SetLanguage refuses it and
    // returns false.
    EXPECT_FALSE(SetLanguage("fr"));  // no file of its own: no switch
    EXPECT_TRUE(SetLanguage("de"));
    EXPECT_EQ(CurrentLanguage().code, "de");
    EXPECT_EQ(Text("Opening.go"), "LOS");
    EXPECT_EQ(Text("Opening.exit"), "");  // no English leftovers mixed in
    VellumHandle h = Vellum_OpenINIFile("Setup.ini");
    std::string code;
    EXPECT_TRUE(Vellum_INIGetString(h, "Setup", "Language", code, 32));
    // The code is stored as it was given, in lower case, although the file's name has it in upper
    // case.
    EXPECT_EQ(code, "de");
}

TEST_F(LanguageFiles, AvailableLanguagesSortedUpperCase) {
    WriteFile("bin/Setup.pt.lng", "x y\n");  // a lower-case name is never loaded, so not offered
    WriteFile("bin/Setup.PT-BR.lng", "x y\n");
    WriteFile("bin/Other.FR.lng", "x y\n");
    // EN lies in both directories and is listed once. Other.FR belongs to another program name.
    EXPECT_EQ(AvailableLanguages(), (std::vector<std::string>{"DE", "EN", "PT-BR"}));
}

TEST_F(LanguageFiles, TextOrEnglishFallsBack) {
    StartLanguage("EN");
    EXPECT_EQ(TextOrEnglish("Opening.go", "fallback"), "GO");
    EXPECT_EQ(TextOrEnglish("Remote.failed", "Failed to connect"), "Failed to connect");
    // The placeholders are filled in the fallback text too.
    EXPECT_EQ(TextOrEnglish("None", "%a moved to %b", "x", "y"), "x moved to y");
}

}  // namespace
}  // namespace bx::setup
