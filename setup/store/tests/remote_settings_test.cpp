// The remote connection details in the Setup settings file, and the
// password kept out of it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <map>

#include "common/config/tests/test_dir.h"
#include "setup/store/password_vault.h"
#include "setup/store/tests/store_test_support.h"

namespace bx::setup::test {
namespace {

using bx::test::TempDir;
using bx::test::WriteFile;

// A vault in memory, or one that behaves as if no secret service ran.
class MemoryVault final : public PasswordVault {
public:
    // The map is held by reference, so a test can look at the stored entries after the vault
    // object itself has been handed to SetPasswordVault. The map must outlive the vault.
    MemoryVault(std::map<std::string, std::string>& items, bool available) : items_(items), available_(available) {}
    VaultResult Read(const std::string& key, std::string& password) override {
        if (!available_) return VaultResult::Unavailable;
        auto it = items_.find(key);
        if (it == items_.end()) return VaultResult::NotFound;
        password = it->second;
        return VaultResult::Ok;
    }
    VaultResult Write(const std::string& key, const std::string& password) override {
        if (!available_) return VaultResult::Unavailable;
        items_[key] = password;
        return VaultResult::Ok;
    }
    VaultResult Remove(const std::string& key) override {
        if (!available_) return VaultResult::Unavailable;
        // The map's erase returns how many entries it removed, so an absent key gives NotFound.
        return items_.erase(key) ? VaultResult::Ok : VaultResult::NotFound;
    }

private:
    std::map<std::string, std::string>& items_;
    bool available_;
};

class RemoteSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        StoreSetFileNames(false);
        StoreClearNotice();
        SetPasswordVault(std::make_unique<MemoryVault>(vault, true));
    }
    // Takes the vault away before the fixture's members are destroyed, because MemoryVault keeps a
    // reference to the map declared below.
    void TearDown() override { SetPasswordVault(nullptr); }
    // Opens the file, or creates it on the first call, and closes it again for each value, so that
    // a following LoadRemoteSettings finds the value in the file.
    void Set(const std::string& key, const std::string& value) {
        VellumHandle h = Vellum_OpenINIFile("Setup.ini");
        if (!Vellum_INIValid(h)) h = Vellum_CreateINIFile("Setup.ini");
        Vellum_INIPutString(h, "Setup", key, value);
        ASSERT_TRUE(Vellum_CloseINIFile(h));
    }
    std::string Get(const std::string& key) { return Ctl({"config", "Setup.ini", "get", "Setup", key}); }

    TempDir dir;
    std::map<std::string, std::string> vault;
};

// The load returns the Remote setting, which is absent here and counts as off; the other fields
// take their defaults.
TEST_F(RemoteSettingsFile, DefaultsAndFileCreated) {
    EXPECT_FALSE(LoadRemoteSettings("Bramblex", "Setup", false));
    const RemoteSettings& r = CurrentRemoteSettings();
    EXPECT_EQ(r.host, "127.0.0.1");
    EXPECT_EQ(r.port, 3560u);
    EXPECT_EQ(r.password, "");
    EXPECT_EQ(r.directory, "/srv/bramblex");
    // Starts at -1 because Ctl leaves the status alone when the command cannot be started; a start
    // value of 0 would then pass as success.
    int status = -1;
    Ctl({"config", "Setup.ini", "check"}, &status);
    EXPECT_EQ(status, 0);
}

TEST_F(RemoteSettingsFile, StoredValuesRead) {
    Set("Remote", "1");
    Set("Host", "[10.1.2.3]");
    Set("Port", "50000");
    Set("Directory", "/srv/other");
    // The vault key is host, colon and port exactly as stored, brackets included, so one password
    // belongs to one server and port.
    vault["[10.1.2.3]:50000"] = "from vault";
    EXPECT_TRUE(LoadRemoteSettings("Bramblex", "Setup", true));
    const RemoteSettings& r = CurrentRemoteSettings();
    EXPECT_EQ(r.host, "[10.1.2.3]");
    EXPECT_EQ(r.port, 50000u);
    EXPECT_EQ(r.password, "from vault");
    EXPECT_EQ(r.directory, "/srv/other");
}

TEST_F(RemoteSettingsFile, RemoteFlagAndPortTexts) {
    // The text is read as a whole number and only the value 1 turns remote mode on: "01" counts as
    // 1, while "1x" is no number at all and counts as off.
    const std::pair<const char*, bool> flags[] = {{"1", true},   {"01", true},  {"0", false}, {"2", false},
                                                  {"x1", false}, {"1x", false}, {"", false}};
    for (const auto& [text, remote] : flags) {
        Set("Remote", text);
        EXPECT_EQ(LoadRemoteSettings("Bramblex", "Setup", false), remote) << text;
    }
    // A port that is not a number falls back to the default 3560; the load does not fail.
    Set("Port", "abc");
    LoadRemoteSettings("Bramblex", "Setup", false);
    EXPECT_EQ(CurrentRemoteSettings().port, 3560u);
}

TEST_F(RemoteSettingsFile, PlainPasswordUsedThenMovedToTheVault) {
    // With no entry in the vault, the password in the file is used. Loading only reads it; the
    // move to the vault happens on saving.
    Set("Password", "old plain");
    LoadRemoteSettings("Bramblex", "Setup", false);
    EXPECT_EQ(CurrentRemoteSettings().password, "old plain");
    // Filled beforehand, so that an empty note afterwards proves that the save cleared it.
    std::string note = "x";
    EXPECT_TRUE(SaveRemoteSettings(CurrentRemoteSettings(), &note));
    EXPECT_EQ(note, "");
    EXPECT_EQ(vault["127.0.0.1:3560"], "old plain");
    // The whole dump is searched, not just the Password key, so the text may not turn up under
    // another key either.
    EXPECT_EQ(Dump("Setup.ini").find("old plain"), std::string::npos) << Dump("Setup.ini");
    EXPECT_EQ(Get("Host"), "\"127.0.0.1\"\n");
    EXPECT_EQ(Get("Port"), "\"3560\"\n");
}

TEST_F(RemoteSettingsFile, SaveCutsOneTrailingSlash) {
    // Exactly one slash or backslash goes: "/srv//" keeps its first trailing slash, and "/" alone
    // becomes empty.
    const std::pair<const char*, const char*> dirs[] = {
        {"/srv/site/", "/srv/site"}, {"D:\\Servers\\", "D:\\Servers"}, {"/srv//", "/srv/"}, {"/", ""}};
    for (const auto& [given, stored] : dirs) {
        RemoteSettings r;
        r.directory = given;
        ASSERT_TRUE(SaveRemoteSettings(r));
        EXPECT_EQ(CurrentRemoteSettings().directory, stored);
        std::string expected = std::string("\"") + stored + "\"\n";
        // bramblexctl prints a backslash inside quotes as two, so the one stored in D:\Servers
        // comes out doubled.
        if (std::string(stored).find('\\') != std::string::npos) expected = "\"D:\\\\Servers\"\n";
        EXPECT_EQ(Get("Directory"), expected) << given;
    }
}

TEST_F(RemoteSettingsFile, WithoutSecretServiceThePasswordLivesForTheRun) {
    // Replaces the vault from SetUp with one that answers Unavailable to every call.
    SetPasswordVault(std::make_unique<MemoryVault>(vault, false));
    Set("Password", "plain");
    LoadRemoteSettings("Bramblex", "Setup", false);
    RemoteSettings r = CurrentRemoteSettings();
    r.password = "typed";
    std::string note;
    // The save still succeeds when the vault refuses the password; the note is what tells the user
    // that it was not kept.
    EXPECT_TRUE(SaveRemoteSettings(r, &note));
    EXPECT_NE(note.find("this run only"), std::string::npos) << note;
    EXPECT_EQ(CurrentRemoteSettings().password, "typed");
    std::string dump = Dump("Setup.ini");
    EXPECT_EQ(dump.find("typed"), std::string::npos) << dump;
    // The old plain password leaves the file too, even though the vault could not take over a
    // password.
    EXPECT_EQ(dump.find("plain"), std::string::npos) << dump;
}

TEST_F(RemoteSettingsFile, EmptyPasswordRemovesTheVaultEntry) {
    // This key matches the default host and port of the RemoteSettings below, so the save
    // addresses this very entry.
    vault["127.0.0.1:3560"] = "old";
    RemoteSettings r;
    std::string note = "x";
    EXPECT_TRUE(SaveRemoteSettings(r, &note));
    EXPECT_EQ(note, "");
    EXPECT_TRUE(vault.empty());
}

TEST_F(RemoteSettingsFile, DamagedSettingsFileMovedAside) {
    WriteFile("Setup.ini", "not an SQLite database at all, just text that is long enough to be noticed\n");
    // False because the fresh file that replaces the damaged one has no Remote setting.
    EXPECT_FALSE(LoadRemoteSettings("Bramblex", "Setup", false));
    EXPECT_NE(StoreLastNotice().find("Setup.ini was damaged and has been moved to Setup.ini.damaged-"),
              std::string::npos)
        << StoreLastNotice();
    int status = -1;
    Ctl({"config", "Setup.ini", "check"}, &status);
    EXPECT_EQ(status, 0);
}

// The real QtKeychain with no secret service on the test machine: a bounded
// answer, never a hang, never a file.
TEST(Keychain, WithoutSecretServiceAnswersInTime) {
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);  // where a plain-text fallback would land
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static like the application object.
    static int argc = 1;
    static char name[] = "setup_store_test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so one that already exists is used and a new
    // one is made only if there is none.
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    // Drops any vault set by another test, so that CurrentVault below is the real keychain.
    SetPasswordVault(nullptr);
    std::string password;
    auto start = std::chrono::steady_clock::now();
    VaultResult read = CurrentVault().Read("127.0.0.1:1", password);
    VaultResult written = CurrentVault().Write("127.0.0.1:1", "pw");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Two calls, each allowed its full timeout, plus two seconds for a slow machine. The clock is
    // steady, so a change of the system time does not distort the result.
    EXPECT_LT(took, 2 * KeychainTimeoutMs + 2000);
    if (written == VaultResult::Ok) {  // a secret service is running after all: clean up
        EXPECT_EQ(CurrentVault().Remove("127.0.0.1:1"), VaultResult::Ok);
    } else {
        // Without a service nothing can have been read, and the write must say Unavailable, the
        // answer on which saving bases its "this run only" note.
        EXPECT_NE(read, VaultResult::Ok);
        EXPECT_EQ(written, VaultResult::Unavailable);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));  // no plain-text fallback file
}

}  // namespace
}  // namespace bx::setup::test
