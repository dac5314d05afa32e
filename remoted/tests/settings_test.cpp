#include "remoted/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/config/vellum.h"

namespace bx::remoted {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bx-remoted-settings-XXXXXX";
        dir_ = mkdtemp(pattern);
        // The current directory belongs to the whole process, so it is kept and set back before
        // the temporary one is removed.
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next call reads it.
    void Write(const std::string& text) { std::ofstream("Remoted.tni") << text; }

    std::string dir_;
    fs::path old_;
};

TEST_F(SettingsTest, DefaultsWithoutAFile) {
    Settings s;
    std::string error;
    EXPECT_TRUE(LoadSettings("Remoted.tni", s, error));
    EXPECT_EQ(s.port, 3560);
    EXPECT_EQ(s.bind, "127.0.0.1");
    EXPECT_EQ(s.maxConnections, 32u);
    EXPECT_TRUE(s.passwordHash.empty());
    EXPECT_TRUE(s.directories.empty());
}

TEST_F(SettingsTest, EveryItemRead) {
    Write(
        "[Remoted]\nPort = cardinal 4000\nBind = \"0.0.0.0\"\nMaxConnections = cardinal 3\n"
        "PasswordHash = \"$argon2id$x\"\nDirectories = list \"/srv/a\" \"/srv/b=site2\" \"/srv/c=d/e\" \"/srv/x=\"\n");
    Settings s;
    std::string error;
    ASSERT_TRUE(LoadSettings("Remoted.tni", s, error)) << error;
    EXPECT_EQ(s.port, 4000);
    EXPECT_EQ(s.bind, "0.0.0.0");
    EXPECT_EQ(s.maxConnections, 3u);
    EXPECT_EQ(s.passwordHash, "$argon2id$x");
    // Stops here on a wrong count, since the indexing below would run past the end.
    ASSERT_EQ(s.directories.size(), 4u);
    EXPECT_EQ(s.directories[0].path, "/srv/a");
    EXPECT_EQ(s.directories[0].instance, "");
    EXPECT_EQ(s.directories[1].path, "/srv/b");
    EXPECT_EQ(s.directories[1].instance, "site2");
    EXPECT_EQ(s.directories[2].path, "/srv/c=d/e") << "a slash cannot be in an instance name";
    EXPECT_EQ(s.directories[3].path, "/srv/x=");
}

TEST_F(SettingsTest, AnEqualsSignSplitsOffAnInstanceOnlyWhereNoDirectoryHoldsIt) {
    // The last "=" splits, unless what follows is empty or holds a slash, or only the whole text
    // names a directory. So site=v2 stays whole because site does not exist, and site=v2=web gives
    // site=v2 and web.
    for (const char* d : {"plain", "site=v2", "both", "both=x", "a=b"}) fs::create_directory(d);
    struct Case {
        const char* entry;
        const char* path;
        const char* instance;
    } cases[] = {
        {"plain=web", "plain", "web"},         // the usual form
        {"site=v2", "site=v2", ""},            // a directory named with "="
        {"both=x", "both", "x"},               // both exist: the usual form wins
        {"gone=web", "gone", "web"},           // neither exists: the usual form
        {"a=b=c", "a=b", "c"},                 // only the last "=" splits
        {"x=", "x=", ""},                      // no instance after it
        {"/srv/c=d/e", "/srv/c=d/e", ""},      // a slash is never in an instance name
        {"site=v2=web", "site=v2", "web"},     // such a directory with an instance
    };
    for (const Case& c : cases) {
        AllowedDirectory parsed = ParseDirectoryEntry(c.entry);
        EXPECT_EQ(parsed.path, c.path) << c.entry;
        EXPECT_EQ(parsed.instance, c.instance) << c.entry;
    }
}

TEST_F(SettingsTest, BindTakesIPv4AndIPv6WithOrWithoutBrackets) {
    struct Case {
        const char* bind;
        const char* address;  // nullptr: refused
        bool ipv6;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", false},
        {"0.0.0.0", "0.0.0.0", false},
        {"::1", "::1", true},
        {"[::1]", "::1", true},
        {"::", "::", true},
        {"[::]", "::", true},
        {"2001:DB8::1", "2001:db8::1", true},
        {"::ffff:127.0.0.1", "127.0.0.1", false},
        {"localhost", nullptr, false},
        {"[127.0.0.1]", nullptr, false},
        {"[::1", nullptr, false},
        {"::1]", nullptr, false},
        {" ::1", nullptr, false},
        {"", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bind);
        Write(std::string("[Remoted]\nBind = \"") + c.bind + "\"\n");
        Settings s;
        std::string error;
        ASSERT_EQ(LoadSettings("Remoted.tni", s, error), c.address != nullptr);
        auto address = BindAddress(c.bind);
        if (c.address == nullptr) {
            EXPECT_EQ(
                error,
                std::string("Bind must be a dotted IPv4 address (127.0.0.1) or an IPv6 address (::1 or [::1]), not '") +
                    c.bind + "'");
            EXPECT_FALSE(address);
            continue;
        }
        EXPECT_EQ(s.bind, c.bind);  // kept as written
        ASSERT_TRUE(address);
        EXPECT_EQ(address->Text(false), c.address);
        EXPECT_EQ(address->IsIPv6(), c.ipv6);
    }
}

TEST_F(SettingsTest, BadItemsAreReportedNotIgnored) {
    const char* cases[] = {
        "[Remoted]\nPort = byte 80\n",         "[Remoted]\nPort = cardinal 0\n",
        "[Remoted]\nPort = cardinal 70000\n",  "[Remoted]\nMaxConnections = cardinal 0\n",
        "[Remoted]\nBind = \"localhost\"\n",   "[Remoted\n",
        "[Remoted]\nBind = \"[127.0.0.1]\"\n", "[Remoted]\nBind = \"[::1\"\n",
        "[Remoted]\nBind = \"::1]\"\n",
    };
    for (const char* text : cases) {
        Write(text);
        Settings s;
        std::string error;
        EXPECT_FALSE(LoadSettings("Remoted.tni", s, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST_F(SettingsTest, TheFileIsChosenLikeTheServers) {
    EXPECT_EQ(ChooseSettingsFile(true), "Remoted.tni");
    EXPECT_EQ(ChooseSettingsFile(false), "Remoted.ini");
    // Without a stated choice an existing Remoted.tni decides, and the INI form is the fallback.
    EXPECT_EQ(ChooseSettingsFile(std::nullopt), "Remoted.ini");
    Write("[Remoted]\n");
    EXPECT_EQ(ChooseSettingsFile(std::nullopt), "Remoted.tni");
}

TEST_F(SettingsTest, ThePasswordHashIsStoredInANewPrivateFile) {
    std::string error;
    ASSERT_TRUE(StorePasswordHash("Remoted.ini", "$argon2id$abc", error)) << error;
    struct stat st;
    ASSERT_EQ(stat("Remoted.ini", &st), 0);
    // The mask leaves the permission bits: the owner reads and writes, the group reads, others get
    // nothing.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    Settings s;
    ASSERT_TRUE(LoadSettings("Remoted.ini", s, error)) << error;
    EXPECT_EQ(s.passwordHash, "$argon2id$abc");
    Write("[Remoted\n");
    EXPECT_FALSE(StorePasswordHash("Remoted.tni", "$argon2id$abc", error)) << "a damaged file is left alone";
}

}  // namespace
}  // namespace bx::remoted
