// Every store operation, the same in both modes and both forms; the files
// are then read by bramblexctl, an independent reader.
#include "setup/store/store.h"

#include "setup/store/local_store.h"
#include "setup/store/remote_store.h"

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

// Runs the same tests against a local store and a store behind a fake remote service, each with
// both kinds of file name. Write tests change a file through the store, close it, and compare its
// dump with that of a reference file written directly through the library. Read tests go the other
// way: the library writes the items and the store reads them. The store must be closed before a
// dump, so that the file holds all changes. Separate tests cover damaged local files, the choice
// between the two forms, and numbers kept as text.
struct Item {
    std::string app, key, value;
};

// The four bytes of the number as they lie in memory, the form that Put<uint32_t> stores. On a
// little-endian machine 8080, hex 1F90, gives 90 1F 00 00.
std::string Cardinal(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string List(const std::vector<std::string>& strings) { return EncodeStringList(strings); }

// One combination to test: tni selects the file names, remote selects the kind of store, and name
// becomes the end of the test's name.
struct Mode {
    const char* name;
    bool tni;
    bool remote;
};

class StoreModes : public ::testing::TestWithParam<Mode> {
protected:
    // The file names are set first because File() depends on them, and the client must be logged
    // in before a RemoteStore is opened.
    void SetUp() override {
        StoreSetFileNames(GetParam().tni);
        StoreClearNotice();
        if (GetParam().remote) {
            service = std::make_unique<FakeRemoteService>();
            ASSERT_TRUE(ConnectTo(*service));
            store = std::make_unique<RemoteStore>(File());
        } else {
            store = std::make_unique<LocalStore>(File());
        }
    }
    // Many tests have closed the store already, so a second Close must do no harm. The store
    // closes before the disconnect because a remote one works over that connection.
    void TearDown() override {
        store->Close();
        RemoteDisconnect();
    }
    std::string File() const { return ServerFileName(); }
    // A file with the given items, written directly through the library.
    static void WriteItems(const std::string& file, const std::vector<Item>& items) {
        VellumHandle h = Vellum_OpenINIFile(file);
        if (!Vellum_INIValid(h)) h = Vellum_CreateINIFile(file);
        // Values go in with their length, so NUL bytes inside them are kept.
        for (const Item& i : items) Vellum_INIPutBinary(h, i.app, i.key, i.value.data(), i.value.size());
        ASSERT_TRUE(Vellum_CloseINIFile(h));
    }
    // The same kind of file in another directory, as the expected result.
    std::string Reference(const std::vector<Item>& items) {
        // The reference has the same file name in its own directory, so it takes the same form as
        // the tested file without overwriting it.
        std::filesystem::create_directories("ref");
        std::string ref = "ref/" + File();
        WriteItems(ref, items);
        return ref;
    }

    // Members are destroyed from the last to the first: the store, then the service it talks to,
    // then the directory with the files.
    TempDir dir;
    std::unique_ptr<FakeRemoteService> service;
    std::unique_ptr<ConfigStore> store;
};

TEST_P(StoreModes, MissingFileIsCreated) {
    EXPECT_TRUE(store->Open());
    store->Close();
    int status = -1;
    Ctl({"config", File(), "check"}, &status);
    EXPECT_EQ(status, 0);
    // A missing file is a normal first start, not damage, so the user gets no notice.
    EXPECT_EQ(StoreLastNotice(), "");
}

TEST_P(StoreModes, WritesMatchBramblexctl) {
    ASSERT_TRUE(store->Open());
    store->Put<uint32_t>("$SYS", "ServerPort", 8080);
    store->Put<uint8_t>("$SYS", "ResolveIP", 1);
    store->PutString("$SYS", "CommonLogName", "logs/common \"x\".log \xc3\xa9");
    const char list[] = "example\0blog\0";
    // sizeof counts the literal's own closing NUL: 7 + 1 + 4 + 1 + 1 = 14 bytes. Each string thus
    // ends in a NUL and one more ends the list, as List() encodes it for the reference.
    store->PutBinary("$SYS", "Domains", list, sizeof list);
    store->PutString("blog", "HTMLRoot", "/srv/blog");
    store->PutString("blog", "CGIDir", "");
    store->PutString("gone", "x", "y");
    store->PutString("blog", "old", "z");
    store->DeleteKey("blog", "old");
    // Takes away the application together with its key; the reference has no trace of it.
    store->DeleteApp("gone");
    store->CopyKey("$SYS", "ServerPort", "copy", "port");
    store->CopyKey("$SYS", "nothing", "copy", "empty");  // an absent item copies as length 0
    store->RenameApp("blog", "journal");
    store->RenameApp("copy", "copy");  // equal names: nothing
    // Zero, a byte above 127 and line-end characters show that binary values pass through
    // unchanged in both forms and over the connection.
    const char raw[] = {0, 1, 2, '\xff', '\r', '\n'};
    store->PutBinary("bin", "raw", raw, sizeof raw);
    store->Close();

    // Lists copy, journal and bin in the order in which these names come into being above, so the
    // dumps also agree if they follow the order of writing.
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
    // Two failed dumps could be equal as well; finding a known name first proves that the dump has
    // real content.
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
    ASSERT_TRUE(store->Open());

    uint32_t port = 7;
    // Get succeeds only if the stored size equals the size of the type, here 4 bytes. On failure
    // the variable keeps its old value, so callers can set a default beforehand.
    EXPECT_TRUE(store->Get("$SYS", "ServerPort", port));
    EXPECT_EQ(port, 50000u);
    EXPECT_EQ(store->ItemSize("$SYS", "ServerPort"), 4u);
    // No value means that the item is absent, which is different from a size of 0 for an empty
    // item.
    EXPECT_EQ(store->ItemSize("$SYS", "Missing"), std::nullopt);
    uint32_t untouched = 7;
    EXPECT_FALSE(store->Get("$SYS", "Short", untouched));  // stored with 2 bytes
    EXPECT_EQ(untouched, 7u);
    EXPECT_FALSE(store->Get("$SYS", "Missing", untouched));
    EXPECT_EQ(untouched, 7u);

    std::string text;
    EXPECT_TRUE(store->GetString("$SYS", "Exact", text, 512));  // the full buffer is the text
    EXPECT_EQ(text, big);
    EXPECT_FALSE(store->GetString("$SYS", "Exact", text, 511));  // never cut
    // Text ends at the first NUL: of the 4 stored bytes, "ab" remains.
    EXPECT_TRUE(store->GetString("$SYS", "WithNul", text, 512));
    EXPECT_EQ(text, "ab");
    EXPECT_TRUE(store->GetString("$SYS", "EmptyText", text, 512));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(store->GetString("$SYS", "Missing", text, 512));

    // An empty string from NextString marks the end. An empty item and a missing one both give a
    // list that can be read and ends at once.
    auto list = store->GetStringList("$SYS", "Empty");
    EXPECT_EQ(NextString(*list, 256), "");
    list = store->GetStringList("$SYS", "One");
    EXPECT_EQ(NextString(*list, 256), "a");
    EXPECT_EQ(NextString(*list, 256), "");
    list = store->GetStringList("$SYS", "Two");
    EXPECT_EQ(NextString(*list, 256), "first");
    // The capacity of 256 includes a terminator, so 255 of the 300 letters come back. The other 45
    // are passed over and do not appear as another string.
    EXPECT_EQ(NextString(*list, 256), std::string(255, 'l'));  // cut, and the rest skipped
    EXPECT_EQ(NextString(*list, 256), "");
    list = store->GetStringList("$SYS", "Missing");
    EXPECT_EQ(NextString(*list, 256), "");
    // An empty key asks for the names of the keys, which come back in the order in which they were
    // written.
    list = store->GetStringList("$SYS", "");  // the application's keys
    std::vector<std::string> keys;
    for (std::string k = NextString(*list, 128); !k.empty(); k = NextString(*list, 128)) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ServerPort", "Short", "Exact", "WithNul", "Empty", "One", "Two",
                                              "EmptyText"}));
}

TEST_P(StoreModes, RenameMovesEveryKey) {
    WriteItems(File(), {
                           {"old", "names", List({"a.example", "*.a.example"})},
                           {"old", "namesset", "\x01"},
                           {"other", "keep", "me"},
                       });
    ASSERT_TRUE(store->Open());
    // The whole application moves, lists and single bytes alike, and others stay as they are.
    // Equal dumps also prove that no key is left under the old name.
    store->RenameApp("old", "new");
    store->Close();
    std::string ref = Reference({
        {"other", "keep", "me"},
        {"new", "names", List({"a.example", "*.a.example"})},
        {"new", "namesset", "\x01"},
    });
    std::string dump = Dump(File());
    EXPECT_NE(dump.find("*.a.example"), std::string::npos) << dump;
    EXPECT_EQ(dump, Dump(ref));
}

// Each test runs four times. The last argument names the runs, as in
// MissingFileIsCreated/LocalINI; GoogleTest needs these names to be unique.
INSTANTIATE_TEST_SUITE_P(Store, StoreModes,
                         ::testing::Values(Mode{"LocalINI", false, false}, Mode{"LocalTNI", true, false},
                                           Mode{"RemoteINI", false, true}, Mode{"RemoteTNI", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged file is kept aside, never overwritten, and the user is told.
TEST(StoreLocal, DamagedFileMovedAside) {
    TempDir dir;
    StoreSetFileNames(true);
    StoreClearNotice();
    WriteFile("Bramblex.tni", "this is not a TNI file \x01\n");
    auto store = std::make_unique<LocalStore>("Bramblex.tni");
    EXPECT_TRUE(store->Open());
    // Written after the damaged file has been moved, so it must end up in the new file under the
    // original name.
    store->Put<uint32_t>("$SYS", "Timeout", 60);
    store->Close();
    std::string notice = StoreLastNotice();
    EXPECT_NE(notice.find("Bramblex.tni was damaged and has been moved to Bramblex.tni.damaged-"), std::string::npos)
        << notice;
    bool kept = false;
    // The moved file's full name holds a stamp that the test cannot know, so it is found by its
    // beginning and then compared byte for byte.
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename().string().rfind("Bramblex.tni.damaged-", 0) == 0)
            kept = bx::test::ReadFile(entry.path().string()) == "this is not a TNI file \x01\n";
    EXPECT_TRUE(kept);
    EXPECT_EQ(Ctl({"config", "Bramblex.tni", "get", "$SYS", "Timeout"}), "cardinal 60\n");
}

TEST(StoreLocal, DamagedFileThatCannotMoveIsLeftAlone) {
    TempDir dir;
    // The name has 240 + 4 = 244 bytes and ".damaged-" makes it 253. With the usual limit of 255,
    // two bytes are left for the stamp.
    StoreClearNotice();
    // No room in a file name for the ".damaged-<stamp>" suffix: the move fails, also for root.
    std::string name = std::string(240, 'n') + ".tni";
    WriteFile(name, "garbage \x01\n");
    auto store = std::make_unique<LocalStore>(name);
    EXPECT_FALSE(store->Open());
    // After a failed Open, Put and Close must do nothing; otherwise they would overwrite the
    // user's file.
    store->Put<uint32_t>("$SYS", "Timeout", 60);
    store->Close();
    EXPECT_EQ(bx::test::ReadFile(name), "garbage \x01\n");
    EXPECT_NE(StoreLastNotice().find("left untouched"), std::string::npos) << StoreLastNotice();
}

TEST(StoreLocal, ChoiceFollowsTheLibrary) {
    TempDir dir;
    bool useTNI = false;
    // Without any file the choice succeeds and stays with the INI form.
    EXPECT_TRUE(StoreChooseDefault("Bramblex", useTNI));
    EXPECT_FALSE(useTNI);
    Ctl({"config", "Bramblex.ini", "set", "$SYS", "x", "--byte", "1"});
    Ctl({"config", "Bramblex.tni", "set", "$SYS", "x", "--byte", "1"});
    StoreCommitChoice("Bramblex", true);
    // The choice goes into both files, so whichever is read first gives the same answer.
    EXPECT_EQ(Ctl({"config", "Bramblex.ini", "get", "$SYS", "UseTNI"}),
              Ctl({"config", "Bramblex.tni", "get", "$SYS", "UseTNI"}));
    // Reset, so that true below can only come from the stored choice.
    useTNI = false;
    EXPECT_TRUE(StoreChooseDefault("Bramblex", useTNI));
    EXPECT_TRUE(useTNI);
}

struct NumberCase {
    const char* name;
    const char* stored;  // nullptr: absent
    // No value for absent or unusable text, so that a stored 0 stays distinct from a missing
    // setting.
    std::optional<uint32_t> expected;
};

TEST(SettingNumbers, ReadTable) {
    // Only digits are accepted, over the whole text: no sign, blank or trailing letter. The limit
    // is 4294967295, the largest 32-bit number; one more gives no value instead of wrapping round
    // to 0.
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
    // Stored as text and not as a binary number: bramblexctl prints it in quotes, where a 4-byte
    // number would show as "cardinal 3560".
    WriteSettingNumber(h, "Setup", "Port", 3560);
    WriteSettingNumber(h, "Setup", "Remote", 0);
    ASSERT_TRUE(Vellum_CloseINIFile(h));
    EXPECT_EQ(Ctl({"config", "Setup.ini", "get", "Setup", "Port"}), "\"3560\"\n");
    EXPECT_EQ(Ctl({"config", "Setup.ini", "get", "Setup", "Remote"}), "\"0\"\n");
}

}  // namespace
}  // namespace bx::setup::test
