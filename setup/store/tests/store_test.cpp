// Every store operation, the same in both modes and both forms; the files
// are then read by bramblexctl, an independent reader.
#include "setup/store/store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "common/config/tests/test_dir.h"
#include "setup/store/tests/store_test_support.h"

namespace bx::setup::test {
namespace {

using bx::test::TempDir;
using bx::test::WriteFile;

struct Item {
    std::string app, key, value;
};

std::string Cardinal(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string List(const std::vector<std::string>& strings) { return EncodeStringList(strings); }

struct Mode {
    const char* name;
    bool tni;
    bool remote;
};

class StoreModes : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        StoreSetFileNames(GetParam().tni);
        StoreSetRemote(false);
        StoreClearNotice();
        if (GetParam().remote) {
            service = std::make_unique<FakeRemoteService>();
            ASSERT_TRUE(ConnectTo(*service));
            StoreSetRemote(true);
        }
    }
    void TearDown() override {
        StoreClose();
        StoreSetRemote(false);
        RemoteDisconnect();
    }
    std::string File() const { return ServerFileName(); }
    // A file with the given items, written directly through the library.
    static void WriteItems(const std::string& file, const std::vector<Item>& items) {
        VellumHandle h = Vellum_OpenINIFile(file);
        if (!Vellum_INIValid(h)) h = Vellum_CreateINIFile(file);
        for (const Item& i : items) Vellum_INIPutBinary(h, i.app, i.key, i.value.data(), i.value.size());
        ASSERT_TRUE(Vellum_CloseINIFile(h));
    }
    // The same kind of file in another directory, as the expected result.
    std::string Reference(const std::vector<Item>& items) {
        std::filesystem::create_directories("ref");
        std::string ref = "ref/" + File();
        WriteItems(ref, items);
        return ref;
    }

    TempDir dir;
    std::unique_ptr<FakeRemoteService> service;
};

TEST_P(StoreModes, MissingFileIsCreated) {
    EXPECT_TRUE(StoreOpen(File()));
    StoreClose();
    int status = -1;
    Ctl({"config", File(), "check"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(StoreLastNotice(), "");
}

TEST_P(StoreModes, WritesMatchBramblexctl) {
    ASSERT_TRUE(StoreOpen(File()));
    StorePut<uint32_t>("$SYS", "ServerPort", 8080);
    StorePut<uint8_t>("$SYS", "ResolveIP", 1);
    StorePutString("$SYS", "CommonLogName", "logs/common \"x\".log \xc3\xa9");
    const char list[] = "example\0blog\0";
    StorePutBinary("$SYS", "Domains", list, sizeof list);
    StorePutString("blog", "HTMLRoot", "/srv/blog");
    StorePutString("blog", "CGIDir", "");
    StorePutString("gone", "x", "y");
    StorePutString("blog", "old", "z");
    StoreDeleteKey("blog", "old");
    StoreDeleteApp("gone");
    StoreCopyKey("$SYS", "ServerPort", "copy", "port");
    StoreCopyKey("$SYS", "nothing", "copy", "empty");  // an absent item copies as length 0
    StoreRenameApp("blog", "journal");
    StoreRenameApp("copy", "copy");  // equal names: nothing
    const char raw[] = {0, 1, 2, '\xff', '\r', '\n'};
    StorePutBinary("bin", "raw", raw, sizeof raw);
    StoreClose();

    std::string ref = Reference({
        {"$SYS", "ServerPort", Cardinal(8080)},
        {"$SYS", "ResolveIP", "\x01"},
        {"$SYS", "CommonLogName", "logs/common \"x\".log \xc3\xa9"},
        {"$SYS", "Domains", List({"example", "blog"})},
        {"copy", "port", Cardinal(8080)},
        {"copy", "empty", ""},
        {"journal", "HTMLRoot", "/srv/blog"},
        {"journal", "CGIDir", ""},
        {"bin", "raw", std::string("\0\x01\x02\xff\r\n", 6)},
    });
    std::string dump = Dump(File());
    EXPECT_NE(dump.find("journal"), std::string::npos) << dump;
    EXPECT_EQ(dump, Dump(ref));
}

TEST_P(StoreModes, ReadsOfEveryShape) {
    std::string big(512, 'b');
    WriteItems(File(), {
                           {"$SYS", "ServerPort", Cardinal(50000)},
                           {"$SYS", "Short", std::string("\x50\0", 2)},
                           {"$SYS", "Exact", big},
                           {"$SYS", "WithNul", std::string("ab\0c", 4)},
                           {"$SYS", "Empty", ""},
                           {"$SYS", "One", std::string("a\0\0", 3)},
                           {"$SYS", "Two", List({"first", std::string(300, 'l')})},
                           {"$SYS", "EmptyText", ""},
                       });
    ASSERT_TRUE(StoreOpen(File()));

    uint32_t port = 7;
    EXPECT_TRUE(StoreGet("$SYS", "ServerPort", port));
    EXPECT_EQ(port, 50000u);
    EXPECT_EQ(StoreItemSize("$SYS", "ServerPort"), 4u);
    EXPECT_EQ(StoreItemSize("$SYS", "Missing"), std::nullopt);
    uint32_t untouched = 7;
    EXPECT_FALSE(StoreGet("$SYS", "Short", untouched));  // stored with 2 bytes
    EXPECT_EQ(untouched, 7u);
    EXPECT_FALSE(StoreGet("$SYS", "Missing", untouched));
    EXPECT_EQ(untouched, 7u);

    std::string text;
    EXPECT_TRUE(StoreGetString("$SYS", "Exact", text, 512));  // the full buffer is the text
    EXPECT_EQ(text, big);
    EXPECT_FALSE(StoreGetString("$SYS", "Exact", text, 511));  // never cut
    EXPECT_TRUE(StoreGetString("$SYS", "WithNul", text, 512));
    EXPECT_EQ(text, "ab");
    EXPECT_TRUE(StoreGetString("$SYS", "EmptyText", text, 512));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(StoreGetString("$SYS", "Missing", text, 512));

    auto list = StoreGetStringList("$SYS", "Empty");
    EXPECT_EQ(StoreNextString(*list, 256), "");
    StoreCloseStringList(std::move(list));
    list = StoreGetStringList("$SYS", "One");
    EXPECT_EQ(StoreNextString(*list, 256), "a");
    EXPECT_EQ(StoreNextString(*list, 256), "");
    list = StoreGetStringList("$SYS", "Two");
    EXPECT_EQ(StoreNextString(*list, 256), "first");
    EXPECT_EQ(StoreNextString(*list, 256), std::string(255, 'l'));  // cut, and the rest skipped
    EXPECT_EQ(StoreNextString(*list, 256), "");
    list = StoreGetStringList("$SYS", "Missing");
    EXPECT_EQ(StoreNextString(*list, 256), "");
    list = StoreGetStringList("$SYS", "");  // the application's keys
    std::vector<std::string> keys;
    for (std::string k = StoreNextString(*list, 128); !k.empty(); k = StoreNextString(*list, 128)) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ServerPort", "Short", "Exact", "WithNul", "Empty", "One", "Two",
                                              "EmptyText"}));
}

TEST_P(StoreModes, RenameMovesEveryKey) {
    WriteItems(File(), {
                           {"old", "names", List({"a.example", "*.a.example"})},
                           {"old", "namesset", "\x01"},
                           {"other", "keep", "me"},
                       });
    ASSERT_TRUE(StoreOpen(File()));
    StoreRenameApp("old", "new");
    StoreClose();
    std::string ref = Reference({
        {"other", "keep", "me"},
        {"new", "names", List({"a.example", "*.a.example"})},
        {"new", "namesset", "\x01"},
    });
    std::string dump = Dump(File());
    EXPECT_NE(dump.find("*.a.example"), std::string::npos) << dump;
    EXPECT_EQ(dump, Dump(ref));
}

INSTANTIATE_TEST_SUITE_P(Store, StoreModes,
                         ::testing::Values(Mode{"LocalINI", false, false}, Mode{"LocalTNI", true, false},
                                           Mode{"RemoteINI", false, true}, Mode{"RemoteTNI", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged file is kept aside, never overwritten, and the user is told.
TEST(StoreLocal, DamagedFileMovedAside) {
    TempDir dir;
    StoreSetFileNames(true);
    StoreSetRemote(false);
    StoreClearNotice();
    WriteFile("Bramblex.tni", "this is not a TNI file \x01\n");
    EXPECT_TRUE(StoreOpen("Bramblex.tni"));
    StorePut<uint32_t>("$SYS", "Timeout", 60);
    StoreClose();
    std::string notice = StoreLastNotice();
    EXPECT_NE(notice.find("Bramblex.tni was damaged and has been moved to Bramblex.tni.damaged-"), std::string::npos)
        << notice;
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename().string().rfind("Bramblex.tni.damaged-", 0) == 0)
            kept = bx::test::ReadFile(entry.path().string()) == "this is not a TNI file \x01\n";
    EXPECT_TRUE(kept);
    EXPECT_EQ(Ctl({"config", "Bramblex.tni", "get", "$SYS", "Timeout"}), "cardinal 60\n");
}

TEST(StoreLocal, DamagedFileThatCannotMoveIsLeftAlone) {
    TempDir dir;
    StoreSetRemote(false);
    StoreClearNotice();
    // No room in a file name for the ".damaged-<stamp>" suffix: the move fails, also for root.
    std::string name = std::string(240, 'n') + ".tni";
    WriteFile(name, "garbage \x01\n");
    EXPECT_FALSE(StoreOpen(name));
    StorePut<uint32_t>("$SYS", "Timeout", 60);
    StoreClose();
    EXPECT_EQ(bx::test::ReadFile(name), "garbage \x01\n");
    EXPECT_NE(StoreLastNotice().find("left untouched"), std::string::npos) << StoreLastNotice();
}

TEST(StoreLocal, ChoiceFollowsTheLibrary) {
    TempDir dir;
    bool useTNI = false;
    EXPECT_TRUE(StoreChooseDefault("Bramblex", useTNI));
    EXPECT_FALSE(useTNI);
    Ctl({"config", "Bramblex.ini", "set", "$SYS", "x", "--byte", "1"});
    Ctl({"config", "Bramblex.tni", "set", "$SYS", "x", "--byte", "1"});
    StoreCommitChoice("Bramblex", true);
    EXPECT_EQ(Ctl({"config", "Bramblex.ini", "get", "$SYS", "UseTNI"}),
              Ctl({"config", "Bramblex.tni", "get", "$SYS", "UseTNI"}));
    useTNI = false;
    EXPECT_TRUE(StoreChooseDefault("Bramblex", useTNI));
    EXPECT_TRUE(useTNI);
}

struct NumberCase {
    const char* name;
    const char* stored;  // nullptr: absent
    std::optional<uint32_t> expected;
};

TEST(SettingNumbers, ReadTable) {
    const NumberCase cases[] = {
        {"absent", nullptr, std::nullopt},
        {"one", "1", 1u},
        {"leading zeros", "0003560", 3560u},
        {"zero", "0", 0u},
        {"largest", "4294967295", 4294967295u},
        {"past 32 bits", "4294967296", std::nullopt},
        {"empty", "", std::nullopt},
        {"letter first", "x1", std::nullopt},
        {"digits then letters", "1x", std::nullopt},
        {"sign", "-1", std::nullopt},
        {"blank", " 1", std::nullopt},
    };
    TempDir dir;
    for (const NumberCase& c : cases) {
        VellumHandle h = Vellum_CreateINIFile("Setup.tni");
        if (c.stored) Vellum_INIPutString(h, "Setup", "Remote", c.stored);
        EXPECT_EQ(ReadSettingNumber(h, "Setup", "Remote"), c.expected) << c.name;
        Vellum_CloseINIFile(h);
    }
}

TEST(SettingNumbers, WrittenAsDecimalText) {
    TempDir dir;
    VellumHandle h = Vellum_CreateINIFile("Setup.ini");
    WriteSettingNumber(h, "Setup", "Port", 3560);
    WriteSettingNumber(h, "Setup", "Remote", 0);
    ASSERT_TRUE(Vellum_CloseINIFile(h));
    EXPECT_EQ(Ctl({"config", "Setup.ini", "get", "Setup", "Port"}), "\"3560\"\n");
    EXPECT_EQ(Ctl({"config", "Setup.ini", "get", "Setup", "Remote"}), "\"0\"\n");
}

}  // namespace
}  // namespace bx::setup::test
