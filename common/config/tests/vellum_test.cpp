/*
 * Exercises the configuration store through its handle functions, on real files in a temporary
 * directory. The parameterized tests run once for the database form and once for the text form,
 * and both must behave alike. Changes collect behind a handle and reach the file when it is
 * closed, so most tests write, close, open again and then compare bytes. The remaining tests cover
 * damaged files, conversion between the forms, and the rules for cutting strings and lists.
 */
#include "common/config/vellum.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/config/tests/test_dir.h"

namespace bx {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Value is the raw stored bytes, whatever type a reader would give them.
struct Item {
    std::string app, key, value;
};

// Every kind of value the schema stores, plus raw bytes and odd names.
const std::vector<Item> EveryKind = {
    {"$SYS", "ServerPort", std::string("\x90\x1f\0\0", 4)},
    {"$SYS", "ServerPort2", std::string("\x90\x1f\0\0\xfb\x20\0\0", 8)},
    {"$SYS", "Enable", "\x03"},
    {"$SYS", "ResolveIP", std::string("\0", 1)},
    {"$SYS", "Domains", std::string("a.example\0b\0\0", 13)},
    {"$SYS", "MIME", ""},
    {"$SYS", "CommonLogName", "logs/common \"x\".log é"},
    {"my domain", "HTMLRoot", "/srv/www"},
    {"my domain", "names", ""},
    {"my domain", "WindowPos", std::string("\xf6\xff\xff\xff\x14\0\0\0", 8)},
    {"Bin\x01ary", std::string("k\0ey", 4), std::string("\0\xff\x80\n\r\t\"\\", 8)},
    {"case", "Key", "upper"},
    {"case", "key", "lower"},
};

// Replaces the file with these items in the given order. A failed ASSERT leaves this helper only
// and marks the test as failed; the calling test goes on.
void WriteItems(const std::string& file, const std::vector<Item>& items) {
    VellumHandle h = Vellum_CreateINIFile(file);
    ASSERT_TRUE(Vellum_INIValid(h)) << Vellum_INIError(h);
    for (const auto& i : items) ASSERT_TRUE(Vellum_INIPutBinary(h, i.app, i.key, i.value.data(), i.value.size()));
    ASSERT_TRUE(Vellum_CloseINIFile(h));
}

// The parameter is the file extension, which selects the form. gtest builds a new fixture for
// every test, so none sees a file left by another.
class VellumForms : public ::testing::TestWithParam<const char*> {
protected:
    // Set up before the test body and torn down after it, so relative names work throughout and
    // handles local to the body are gone before the directory is removed.
    TempDir dir;
    std::string file = std::string("Bramblex") + GetParam();
};

TEST_P(VellumForms, EveryValueKindRoundTrips) {
    WriteItems(file, EveryKind);
    VellumHandle h = Vellum_OpenINIFile(file);
    ASSERT_TRUE(Vellum_INIValid(h)) << Vellum_INIError(h);
    for (const auto& i : EveryKind) {
        auto v = Vellum_INIGetBytes(h, i.app, i.key);
        ASSERT_TRUE(v) << i.app << "/" << i.key;
        EXPECT_EQ(*v, i.value) << i.app << "/" << i.key;
    }
    EXPECT_FALSE(Vellum_INIGetBytes(h, "CASE", "key"));  // names compare exactly
    EXPECT_FALSE(Vellum_INIGetBytes(h, "case", "KEY"));
    EXPECT_EQ(Vellum_Applications(h), (std::vector<std::string>{"$SYS", "my domain", "Bin\x01ary", "case"}));
    // An empty application and key ask for the list of applications, encoded like a stored string
    // list. An empty key alone lists the keys of that application.
    EXPECT_EQ(*Vellum_INIGetBytes(h, "", ""), EncodeStringList(Vellum_Applications(h)));
    // 8 + 5 + 9 letters, a NUL after each of the three names and one closing NUL make 26 bytes.
    EXPECT_EQ(*Vellum_INIGetBytes(h, "my domain", ""), std::string("HTMLRoot\0names\0WindowPos\0\0", 26));
    // An unknown application has no key list at all, rather than an empty one.
    EXPECT_FALSE(Vellum_INIGetBytes(h, "nobody", ""));
    uint32_t port = 0;
    EXPECT_TRUE(Vellum_INIGet(h, "$SYS", "ServerPort", &port, 4));
    EXPECT_EQ(port, 8080u);
    uint16_t shortPort = 7;
    // The size must match exactly. 8080 would fit in two bytes, but the item has four, so the read
    // fails.
    EXPECT_FALSE(Vellum_INIGet(h, "$SYS", "ServerPort", &shortPort, 2));
    EXPECT_EQ(shortPort, 7);  // unchanged when the size differs
    size_t size = 0;
    EXPECT_TRUE(Vellum_ItemSize(h, "$SYS", "Domains", size));
    EXPECT_EQ(size, 13u);
    EXPECT_TRUE(Vellum_CloseINIFile(h));
}

TEST_P(VellumForms, ChangesKeepOrderAndDeleteWorks) {
    WriteItems(file, EveryKind);
    VellumHandle h = Vellum_OpenINIFile(file);
    // Enable is the third key of $SYS and must remain at index 2 after its value changes, while a
    // new key goes to the end.
    ASSERT_TRUE(Vellum_INIPutString(h, "$SYS", "Enable", "x"));  // in place
    ASSERT_TRUE(Vellum_INIPutString(h, "$SYS", "New", "n"));
    // Removes "Key" only; "key" differs in case and has to survive.
    ASSERT_TRUE(Vellum_INIDeleteKey(h, "case", "Key"));
    ASSERT_TRUE(Vellum_INIDeleteApp(h, "my domain"));
    // Empty names are refused when writing, since reads use them to ask for listings.
    EXPECT_FALSE(Vellum_INIPutString(h, "", "k", "v"));
    EXPECT_FALSE(Vellum_INIPutString(h, "a", "", "v"));
    ASSERT_TRUE(Vellum_CloseINIFile(h));
    h = Vellum_OpenINIFile(file);
    auto keys = Vellum_Keys(h, "$SYS");
    EXPECT_EQ(keys[2], "Enable");
    EXPECT_EQ(keys.back(), "New");
    EXPECT_EQ(*Vellum_INIGetBytes(h, "$SYS", "Enable"), "x");
    EXPECT_EQ(Vellum_Keys(h, "case"), std::vector<std::string>{"key"});
    EXPECT_TRUE(Vellum_Keys(h, "my domain").empty());
}

TEST_P(VellumForms, UnclosedWriterChangesNothing) {
    WriteItems(file, {{"a", "k", "old"}});
    {
        // The inner scope destroys the handle with its change still pending. Only a close writes
        // to the file, so the old value must be there afterwards.
        VellumHandle h = Vellum_OpenINIFile(file);
        ASSERT_TRUE(Vellum_INIPutString(h, "a", "k", "new"));
    }  // dropped without close
    VellumHandle h = Vellum_OpenINIFile(file);
    EXPECT_EQ(*Vellum_INIGetBytes(h, "a", "k"), "old");
}

TEST_P(VellumForms, DumpReadsBackAsTheSameItems) {
    WriteItems(file, EveryKind);
    VellumHandle h = Vellum_OpenINIFile(file);
    // The dump uses the text form whichever form it came from, so saving it under .tni makes it a
    // file that can be opened.
    WriteFile("dump.tni", Vellum_DumpText(h));
    VellumHandle back = Vellum_OpenINIFile("dump.tni");
    ASSERT_TRUE(Vellum_INIValid(back)) << Vellum_INIError(back);
    // Equal dumps also show that order survived, which the item by item comparison below would
    // miss.
    EXPECT_EQ(Vellum_DumpText(back), Vellum_DumpText(h));
    for (const auto& i : EveryKind) EXPECT_EQ(*Vellum_INIGetBytes(back, i.app, i.key), i.value);
}

TEST_P(VellumForms, MissingFileIsNotValidAndNeverCreated) {
    VellumHandle h = Vellum_OpenINIFile(file);
    EXPECT_FALSE(Vellum_INIValid(h));
    EXPECT_TRUE(Vellum_FileMissing(h));
    EXPECT_EQ(Vellum_INIError(h), "missing");
    EXPECT_FALSE(Vellum_INIPutString(h, "a", "k", "v"));
    EXPECT_FALSE(Vellum_INIGetBytes(h, "", ""));
    // Closing a handle whose file was missing succeeds and has nothing to write, so the file must
    // still not exist.
    EXPECT_TRUE(Vellum_CloseINIFile(h));
    EXPECT_NE(access(file.c_str(), F_OK), 0);
}

// The configuration may be reached through a link. Saving must update the file behind it and keep
// that file's permissions; renaming a new file over the link's own name would lose both.
TEST_P(VellumForms, ReplacementKeepsModeAndSymbolicLink) {
    WriteItems("real" + std::string(GetParam()), {{"a", "k", "v"}});
    chmod(("real" + std::string(GetParam())).c_str(), 0640);
    // The target is a relative name, which resolves from the directory of the link, here the same
    // one.
    ASSERT_EQ(symlink(("real" + std::string(GetParam())).c_str(), file.c_str()), 0);
    VellumHandle h = Vellum_CreateINIFile(file);
    ASSERT_TRUE(Vellum_INIPutString(h, "a", "k", "w"));
    ASSERT_TRUE(Vellum_CloseINIFile(h));
    struct stat st;
    // lstat looks at the link itself and stat below at its target. The 0777 mask drops the file
    // type bits, leaving the permissions to compare.
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    h = Vellum_OpenINIFile(file);
    EXPECT_EQ(*Vellum_INIGetBytes(h, "a", "k"), "w");
}

// Moving aside keeps the bytes under a new name that starts with the old one, and frees the old
// name so that a new file can be created there. An empty result means nothing was moved.
TEST_P(VellumForms, DamagedFileIsMovedAside) {
    WriteFile(file, "garbage [ \x01\x02");
    std::string aside = Vellum_MoveDamagedAside(file);
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(aside.rfind(file + ".damaged-", 0), 0u);
    EXPECT_EQ(ReadFile(aside), "garbage [ \x01\x02");
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    WriteItems(file, {{"a", "k", "v"}});
    EXPECT_EQ(Vellum_MoveDamagedAside(file), "");  // a valid file stays
}

TEST_P(VellumForms, WindowPositionsUnderALabel) {
    // No file exists yet in the fresh directory, so storing a position has to create it.
    ASSERT_TRUE(Vellum_StoreWindowPosition(file, "MainNotebook", -10, 20));
    int32_t x = 0, y = 0;
    ASSERT_TRUE(Vellum_ReadWindowPosition(file, "MainNotebook", x, y));
    EXPECT_EQ(x, -10);
    EXPECT_EQ(y, 20);
    EXPECT_FALSE(Vellum_ReadWindowPosition(file, "Opening", x, y));
    VellumHandle h = Vellum_OpenINIFile(file);
    // Two signed 32-bit numbers, low byte first: -10 is 0xFFFFFFF6, so F6 FF FF FF, and 20 is 14
    // 00 00 00.
    EXPECT_EQ(*Vellum_INIGetBytes(h, "MainNotebook", "WindowPos"), std::string("\xf6\xff\xff\xff\x14\0\0\0", 8));
}

INSTANTIATE_TEST_SUITE_P(BothForms, VellumForms, ::testing::Values(".ini", ".tni"),
                         [](const auto& info) { return std::string(info.param + 1); });

// Only the extension of the last path part counts, in either case. A directory called "x.ini" does
// not give its form to the file inside it.
TEST(VellumFormOf, ExtensionPicksTheForm) {
    EXPECT_EQ(VellumFormOf("Bramblex.ini"), VellumForm::INI);
    EXPECT_EQ(VellumFormOf("dir.tni/Bramblex.INI"), VellumForm::INI);
    EXPECT_EQ(VellumFormOf("Setup.TnI"), VellumForm::TNI);
    EXPECT_EQ(VellumFormOf("Setup"), VellumForm::Unknown);
    EXPECT_EQ(VellumFormOf("x.ini/Setup"), VellumForm::Unknown);
    EXPECT_EQ(VellumFormOf("x.init"), VellumForm::Unknown);
}

TEST(DamagedINI, ReportedNotValidNeverCrashes) {
    TempDir dir;
    WriteItems("good.ini", EveryKind);
    std::string good = ReadFile("good.ini");
    // The cuts and changes below need this much: 1024 must fall inside the file, and size minus
    // 700 must not wrap around.
    ASSERT_GT(good.size(), 2048u);
    std::string flipped = good;
    // Leaves the first 1024 bytes intact, so the header still looks right and the damage must be
    // found further in. XOR with a nonzero value changes every byte it touches.
    for (size_t i = 1024; i < flipped.size(); i += 7) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"text file", "[$SYS]\nServerPort = cardinal 80\n"},
        {"header only", good.substr(0, 100)},
        {"truncated to one page", good.substr(0, 1024)},
        {"truncated mid page", good.substr(0, good.size() - 700)},
        {"pages scrambled", flipped},
        {"random bytes", std::string(4096, '\xa5')},
    };
    for (const auto& c : cases) {
        WriteFile("bad.ini", c.bytes);
        VellumHandle h = Vellum_OpenINIFile("bad.ini");
        EXPECT_FALSE(Vellum_INIValid(h)) << c.name;
        // A damaged file must be told apart from a missing one, even when it has no bytes at all.
        EXPECT_FALSE(Vellum_FileMissing(h)) << c.name;
        EXPECT_FALSE(Vellum_INIError(h).empty()) << c.name;
        EXPECT_FALSE(Vellum_INIGetBytes(h, "$SYS", "ServerPort")) << c.name;
        Vellum_CloseINIFile(h);
    }
}

TEST(DamagedINI, ForeignSQLiteDatabaseIsNotOurs) {
    TempDir dir;
    WriteItems("good.ini", {{"a", "k", "v"}});
    // Same layout, other application id: not a configuration database.
    std::string bytes = ReadFile("good.ini");
    // Bytes 68 to 71 of an SQLite header hold the application id. Clearing them leaves a database
    // that SQLite can read but that no longer carries the expected id.
    bytes[68] = 0;
    bytes[69] = 0;
    bytes[70] = 0;
    bytes[71] = 0;
    WriteFile("foreign.ini", bytes);
    VellumHandle h = Vellum_OpenINIFile("foreign.ini");
    EXPECT_FALSE(Vellum_INIValid(h));
    EXPECT_EQ(Vellum_INIError(h), "not a configuration database");
}

TEST(DamagedTNI, ErrorCarriesTheLine) {
    TempDir dir;
    WriteFile("Bramblex.tni", "[$SYS]\nServerPort = cardinal 80\nTimeout = cardinal\n");
    VellumHandle h = Vellum_OpenINIFile("Bramblex.tni");
    EXPECT_FALSE(Vellum_INIValid(h));
    EXPECT_EQ(Vellum_INIError(h), "line 3: expected a number");
    EXPECT_FALSE(Vellum_INIGetBytes(h, "$SYS", "ServerPort"));  // nothing of a damaged file is used
}

// Copies from database to text and back, using only the public listing and byte functions. Going
// through both directions means that a loss in either form shows up in c.ini.
TEST(Convert, INIAndTNIPreserveEveryByte) {
    TempDir dir;
    WriteItems("a.ini", EveryKind);
    for (auto [from, to] : {std::pair{"a.ini", "b.tni"}, std::pair{"b.tni", "c.ini"}}) {
        VellumHandle src = Vellum_OpenINIFile(from);
        VellumHandle dst = Vellum_CreateINIFile(to);
        // Applications and keys are written in the order they are listed, which the comparison of
        // dumps relies on.
        for (const auto& app : Vellum_Applications(src))
            for (const auto& key : Vellum_Keys(src, app)) {
                auto v = *Vellum_INIGetBytes(src, app, key);
                ASSERT_TRUE(Vellum_INIPutBinary(dst, app, key, v.data(), v.size()));
            }
        ASSERT_TRUE(Vellum_CloseINIFile(dst));
    }
    VellumHandle a = Vellum_OpenINIFile("a.ini"), c = Vellum_OpenINIFile("c.ini");
    EXPECT_EQ(Vellum_DumpText(a), Vellum_DumpText(c));
    for (const auto& i : EveryKind) EXPECT_EQ(*Vellum_INIGetBytes(c, i.app, i.key), i.value);
}

// The capacity counts the end NUL, so 4 leaves three bytes and "abcdef" becomes "abc". With 3
// there is room for two, which would split the two-byte character after 'a', so only "a" remains.
// An empty string ends a list, and whatever follows it is ignored.
TEST(StringList, EdgeCases) {
    struct Case {
        const char* name;
        std::string data;
        size_t capacity;
        std::vector<std::string> expect;
    };
    const std::vector<Case> cases = {
        {"length 0 is empty", "", 256, {}},
        {"just the end NUL", std::string("\0", 1), 256, {}},
        {"one", std::string("a\0\0", 3), 256, {"a"}},
        {"a NUL NUL then more", std::string("a\0\0b\0\0", 6), 256, {"a"}},
        {"no final NUL", "abc", 256, {"abc"}},
        {"no NUL after second", std::string("a\0bc", 4), 256, {"a", "bc"}},
        {"cut to capacity", std::string("abcdef\0\0", 8), 4, {"abc"}},
        {"cut never inside UTF-8", std::string("a\xc3\xa9z\0\0", 6), 3, {"a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeStringList(c.data, c.capacity), c.expect) << c.name;
    EXPECT_EQ(EncodeStringList({}), "");
    EXPECT_EQ(EncodeStringList({"a", "bc"}), std::string("a\0bc\0\0", 6));
    // The second NUL closes the list, so "y" must not be returned, however often Next is called.
    VellumStringList list(std::string("x\0\0y\0\0", 6));
    std::string s;
    EXPECT_TRUE(list.Next(s, 10));
    EXPECT_EQ(s, "x");
    EXPECT_FALSE(list.Next(s, 10));
    EXPECT_FALSE(list.Next(s, 10));  // stays ended
}

// A string read stops at the first NUL even when more bytes are stored, here "ab" out of five. A
// capacity of 4 leaves three bytes, just enough for 'x' and the whole 'é'.
TEST(GetString, CutsAtNULAndCapacityOnUTF8Boundary) {
    TempDir dir;
    WriteItems("s.tni", {{"a", "nul", std::string("ab\0cd", 5)}, {"a", "utf", "xé"}});
    VellumHandle h = Vellum_OpenINIFile("s.tni");
    std::string out = "preset";
    EXPECT_TRUE(Vellum_INIGetString(h, "a", "nul", out, 100));
    EXPECT_EQ(out, "ab");
    EXPECT_TRUE(Vellum_INIGetString(h, "a", "utf", out, 3));  // 2 bytes room: 'x' + half of 'é'
    EXPECT_EQ(out, "x");
    EXPECT_TRUE(Vellum_INIGetString(h, "a", "utf", out, 4));
    EXPECT_EQ(out, "xé");
    // A missing item must leave the caller's string alone, so a default can be set before the
    // call.
    out = "kept";
    EXPECT_FALSE(Vellum_INIGetString(h, "a", "none", out, 10));
    EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace bx
