#include "server/settings/server_settings.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bx {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bx-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        file = (dir / "Bramblex.tni").string();
    }
    void TearDown() override {
        PublishSettings(std::make_shared<const ServerSettings>());
        fs::remove_all(dir);
    }
    // Written aside and renamed over the file, as the configuration library does.
    void Write(const std::string& text) {
        std::string aside = file + ".new";
        std::ofstream(aside, std::ios::binary | std::ios::trunc) << text;
        fs::rename(aside, file);
    }
    fs::path dir;
    std::string file;
};

// Every value of version n differs from those of the others.
std::string Version(unsigned n) {
    std::string v = std::to_string(n);
    return "[$SYS]\n"
           "ServerPort = cardinal " + std::to_string(8000 + n) + "\n"
           "MaxClients = cardinal " + std::to_string(1000 + n) + "\n"
           "MaxClientsPerHost = cardinal " + v + "\n"
           "Timeout = cardinal " + v + "\n"
           "ResolveIP = boolean " + std::to_string(n % 2) + "\n"
           "TransLevel = cardinal " + std::to_string(16 + n % 16) + "\n"
           "TransLogName = \"trans-" + v + ".log\"\n"
           "EnableCommonLog = boolean 1\n"
           "CommonLogName = \"common-" + v + ".log\"\n"
           "Domains = list \"d" + v + "\"\n"
           "[d" + v + "]\n"
           "HTMLRoot = \"root-" + v + "\"\n"
           "names = list \"*\"\n";
}

// The version whose values the snapshot holds, or 0 when they come from more than one.
unsigned VersionOf(const ServerSettings& s) {
    unsigned n = s.sessions.timeoutSeconds;
    std::string v = std::to_string(n);
    bool one = s.sessions.maxClients == 1000 + n && s.sessions.maxPerHost == n && s.sessions.resolveIP == (n % 2 == 1) &&
               s.logging.level == 16 + n % 16 && s.logging.transLogName == "trans-" + v + ".log" &&
               s.commonLog.enabled && s.commonLog.fileName == "common-" + v + ".log" && s.domains->size() == 1 &&
               s.domains->front()->name == "d" + v && s.domains->front()->htmlRoot == "root-" + v;
    return one ? n : 0;
}

TEST_F(SettingsFile, OneReadGivesEveryPart) {
    Write(Version(7));
    SettingsRead read = ReadServerSettings(file);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(VersionOf(*read.settings), 7u);
    EXPECT_EQ(read.settings->ports.serverPort[0], 8007u);
    EXPECT_EQ(read.settings->ports.serverPort[1], 443u);
    EXPECT_EQ(read.settings->ports.enable, 1);
    EXPECT_TRUE(read.settings->logging.HeaderLogging());
}

TEST_F(SettingsFile, MissingOrDamagedFileGivesTheDefaults) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        bool missing;
    } cases[] = {
        {"missing", nullptr, true},
        {"damaged", "this is not a configuration\n", false},
        {"empty $SYS", "[$SYS]\n", false},
    };
    for (const Case& c : cases) {
        fs::remove(file);
        if (c.text != nullptr) Write(c.text);
        SettingsRead read = ReadServerSettings(file);
        const ServerSettings& s = *read.settings;
        EXPECT_EQ(read.missing, c.missing) << c.name;
        EXPECT_EQ(s.ports.serverPort[0], 80u) << c.name;
        EXPECT_FALSE(s.ports.ipv4Only) << c.name;
        EXPECT_EQ(s.sessions.maxClients, 100u) << c.name;
        EXPECT_EQ(s.sessions.timeoutSeconds, 120u) << c.name;
        EXPECT_EQ(s.sessions.maxPerHost, 25u) << c.name;
        EXPECT_FALSE(s.sessions.resolveIP) << c.name;
        EXPECT_EQ(s.logging.level, 2u) << c.name;
        EXPECT_EQ(s.logging.transLogName, "BRAMBLEX.LOG") << c.name;
        EXPECT_FALSE(s.commonLog.enabled) << c.name;
        EXPECT_TRUE(s.domains->empty()) << c.name;
    }
}

TEST_F(SettingsFile, ReloadKeepsThePortsAndAnUnnamedCommonLog) {
    Write(Version(3));
    SettingsPtr running = ReadServerSettings(file).settings;
    Write("[$SYS]\nServerPort = cardinal 9999\nEnableCommonLog = boolean 1\n");
    SettingsPtr next = ReadServerSettings(file, running.get()).settings;
    EXPECT_EQ(next->ports.serverPort[0], 8003u);
    EXPECT_FALSE(next->ports.ipv4Only);
    EXPECT_EQ(next->commonLog.fileName, "common-3.log");
    EXPECT_TRUE(next->commonLog.enabled);
    EXPECT_TRUE(next->domains->empty());
}

// A redirect to a secure server that does not listen is named in one line,
// at start-up and on a reload (which keeps the running ports).
TEST_F(SettingsFile, RedirectWithoutSecureServerIsNamedOnce) {
    auto text = [](int enable) {
        return "[$SYS]\nServerPort2 = ports 8080 8443\nEnable = byte " + std::to_string(enable) +
               "\nDomains = list \"a\" \"b\" \"c\"\n[a]\nRedirectToHTTPS = boolean 1\n[b]\nHTMLRoot = \"b\"\n"
               "[c]\nRedirectToHTTPS = boolean 1\n";
    };
    Write(text(1));
    SettingsPtr running = ReadServerSettings(file).settings;
    EXPECT_EQ(running->domainProblems,
              (std::vector<std::string>{"RedirectToHTTPS of a, c is ignored: the secure server (second port) is not enabled"}));
    Write(text(3));
    EXPECT_EQ(ReadServerSettings(file, running.get()).settings->domainProblems.size(), 1u);
    SettingsPtr enabled = ReadServerSettings(file).settings;
    EXPECT_TRUE(enabled->domainProblems.empty());
    EXPECT_TRUE(SecureServerListens(enabled->ports));
}

TEST_F(SettingsFile, IPv4OnlyIsReadAtStartAndKeptOnReload) {
    Write("[$SYS]\nIPv4Only = boolean 1\n");
    SettingsPtr running = ReadServerSettings(file).settings;
    EXPECT_TRUE(running->ports.ipv4Only);
    Write("[$SYS]\nIPv4Only = boolean 0\n");
    EXPECT_TRUE(ReadServerSettings(file, running.get()).settings->ports.ipv4Only);  // a restart changes it
    EXPECT_FALSE(ReadServerSettings(file).settings->ports.ipv4Only);
}

// A file damaged or unopenable after the server started keeps every running
// setting, the domain table included (it was once left empty: 404 for every host).
TEST_F(SettingsFile, DamagedFileKeepsTheRunningSettings) {
    struct Case {
        const char* name;
        void (*damage)(const std::string& file);
    } cases[] = {
        {"garbage", [](const std::string& f) { std::ofstream(f, std::ios::trunc) << "\x01\x02 not a file\n"; }},
        {"cut in the middle",
         [](const std::string& f) {
             std::string text = Version(9);
             std::ofstream(f, std::ios::trunc) << text.substr(0, text.find("TransLogName") + 20);
         }},
        {"a directory in its place",
         [](const std::string& f) {
             fs::remove(f);
             fs::create_directory(f);
         }},
    };
    for (const Case& c : cases) {
        fs::remove_all(file);
        Write(Version(5));
        std::string reason;
        SettingsPtr first = ReadReloadSettings(file, reason);
        ASSERT_NE(first, nullptr) << c.name;
        PublishSettings(first);
        c.damage(file);
        SettingsPtr refused = ReadReloadSettings(file, reason);
        EXPECT_EQ(refused, nullptr) << c.name;
        EXPECT_FALSE(reason.empty()) << c.name;
        // The caller publishes nothing: the running snapshot stays whole.
        SettingsPtr running = CurrentSettings();
        EXPECT_EQ(running, first) << c.name;
        EXPECT_EQ(VersionOf(*running), 5u) << c.name;
        ASSERT_NE(FindDomain(*running->domains, "any.host"), nullptr) << c.name;
    }
}

// What a request saw of the settings in force: the version of the values it
// looked at (0: none, an empty table) and whether they were all of it.
struct Seen {
    unsigned version;
    bool whole;
};

struct StormCounts {
    std::atomic<unsigned> none{0}, mixed{0}, backwards{0}, reloads{0}, reads{0};
};

// One thread runs rewrite (the file's versions, in order) while another
// reloads until it returns and a few request threads take the settings in
// force and look at them.
void RunStorm(const std::function<void()>& rewrite, const std::function<void()>& reload,
              const std::function<Seen(const ServerSettings&)>& look, StormCounts& counts) {
    constexpr int Readers = 3;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        rewrite();
        stop = true;
    });
    std::thread reloader([&] {
        while (!stop.load()) {
            reload();
            counts.reloads.fetch_add(1);
        }
    });
    std::vector<std::thread> requests;
    for (int r = 0; r < Readers; ++r) {
        requests.emplace_back([&] {
            unsigned last = 0;
            while (!stop.load()) {
                SettingsPtr held = CurrentSettings();
                Seen seen = look(*held);
                if (seen.version == 0) counts.none.fetch_add(1);
                if (!seen.whole) counts.mixed.fetch_add(1);
                if (seen.version < last) counts.backwards.fetch_add(1);
                last = seen.version;
                counts.reads.fetch_add(1);
            }
        });
    }
    writer.join();
    reloader.join();
    for (std::thread& t : requests) t.join();
    EXPECT_EQ(counts.none.load(), 0u);
    EXPECT_EQ(counts.mixed.load(), 0u);
    EXPECT_EQ(counts.backwards.load(), 0u);
    EXPECT_GT(counts.reloads.load(), 0u);
    EXPECT_GT(counts.reads.load(), 0u);
}

// The file is rewritten in a loop while reloads follow each other and
// requests take the settings in force: each one sees one version's values
// together, and never an older version after a newer one.
TEST_F(SettingsFile, StormOfRewritesReloadsAndRequests) {
    constexpr unsigned Versions = 400;
    Write(Version(1));
    std::string reason;
    PublishSettings(ReadReloadSettings(file, reason));

    StormCounts counts;
    RunStorm(
        [&] {
            for (unsigned n = 2; n <= Versions; ++n) {
                if (n % 50 == 0) Write("damaged [ text\n");  // refused: the running version stays
                Write(Version(n));
            }
        },
        [&] {
            std::string why;
            if (SettingsPtr fresh = ReadReloadSettings(file, why)) PublishSettings(std::move(fresh));
        },
        [](const ServerSettings& held) {
            unsigned n = VersionOf(held);
            return Seen{n, n != 0};
        },
        counts);
    std::string why;
    SettingsPtr last = ReadReloadSettings(file, why);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(VersionOf(*last), Versions);
}

// MIME.cfg version n: one type for every extension it names.
std::string MimeVersion(unsigned n) {
    std::string type = "type/v" + std::to_string(n);
    return "; version " + std::to_string(n) + "\n" + type + " a b\n";
}

class MimeFile : public SettingsFile {
protected:
    void SetUp() override {
        SettingsFile::SetUp();
        mime = (dir / "MIME.cfg").string();
        Write(Version(1));
    }
    void WriteMime(const std::string& text) {
        std::string aside = mime + ".new";
        std::ofstream(aside, std::ios::binary | std::ios::trunc) << text;
        fs::rename(aside, mime);
    }
    // Reloads as the update thread does and publishes what it accepts.
    SettingsPtr Reload() {
        std::string reason;
        SettingsPtr fresh = ReadReloadSettings(file, reason, mime);
        if (fresh) PublishSettings(fresh);
        return fresh;
    }
    std::string mime;
};

TEST_F(MimeFile, StartReadsTheTableAndSaysWhenItIsMissing) {
    SettingsRead read = ReadServerSettings(file, nullptr, mime);
    EXPECT_EQ(read.settings->mimeMessages, std::vector<std::string>{"Missing file MIME.cfg, no MIME types defined."});
    EXPECT_EQ(LookupMIMEType(*read.settings->mime, "x.a"), "");

    WriteMime(MimeVersion(1));
    read = ReadServerSettings(file, nullptr, mime);
    EXPECT_TRUE(read.settings->mimeMessages.empty());
    EXPECT_EQ(LookupMIMEType(*read.settings->mime, "x.a"), "type/v1");
    // A configuration file that is not valid still gives the MIME types.
    Write("damaged [ text\n");
    read = ReadServerSettings(file, nullptr, mime);
    EXPECT_FALSE(read.valid);
    EXPECT_EQ(LookupMIMEType(*read.settings->mime, "x.a"), "type/v1");
}

TEST_F(MimeFile, ReloadTakesTheNewTypesAndHoldersKeepTheirs) {
    WriteMime(MimeVersion(1));
    PublishSettings(ReadServerSettings(file, nullptr, mime).settings);
    SettingsPtr request = CurrentSettings();  // a request that began before the reload
    WriteMime(MimeVersion(2));
    ASSERT_NE(Reload(), nullptr);
    EXPECT_EQ(LookupMIMEType(*CurrentSettings()->mime, "x.a"), "type/v2");
    EXPECT_EQ(LookupMIMEType(*request->mime, "x.a"), "type/v1");
    EXPECT_TRUE(CurrentSettings()->mimeMessages.empty());
}

// A MIME.cfg that cannot be read whole on a reload keeps the running table
// (and says so); the rest of the file's settings are taken as usual.
TEST_F(MimeFile, UnreadableFileOnReloadKeepsTheRunningTable) {
    struct Case {
        const char* name;
        void (*damage)(const std::string& mime);
        const char* message;
    } cases[] = {
        {"missing", [](const std::string& m) { fs::remove(m); },
         "Cannot read MIME.cfg (missing), keeping the running MIME types"},
        {"a directory in its place",
         [](const std::string& m) {
             fs::remove(m);
             fs::create_directory(m);
         },
         "Cannot read MIME.cfg (not a regular file), keeping the running MIME types"},
    };
    for (const Case& c : cases) {
        fs::remove_all(mime);
        WriteMime(MimeVersion(1));
        Write(Version(1));
        PublishSettings(ReadServerSettings(file, nullptr, mime).settings);
        MimeTablePtr running = CurrentSettings()->mime;
        c.damage(mime);
        Write(Version(2));
        SettingsPtr next = Reload();
        ASSERT_NE(next, nullptr) << c.name;
        EXPECT_EQ(VersionOf(*next), 2u) << c.name;
        EXPECT_EQ(next->mime, running) << c.name;
        EXPECT_EQ(next->mimeMessages, std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(LookupMIMEType(*CurrentSettings()->mime, "x.b"), "type/v1") << c.name;
    }
}

TEST_F(MimeFile, RefusedConfigurationKeepsTheTableToo) {
    WriteMime(MimeVersion(1));
    PublishSettings(ReadServerSettings(file, nullptr, mime).settings);
    WriteMime(MimeVersion(2));
    Write("damaged [ text\n");
    EXPECT_EQ(Reload(), nullptr);
    EXPECT_EQ(LookupMIMEType(*CurrentSettings()->mime, "x.a"), "type/v1");
}

// MIME.cfg is rewritten (and now and then replaced by a directory) while
// reloads follow each other and requests look types up: every request
// finds both of its extensions in one version, never an older one after a
// newer one, and never an empty table.
TEST_F(MimeFile, StormOfRewritesReloadsAndLookups) {
    constexpr unsigned Versions = 300;
    WriteMime(MimeVersion(1));
    PublishSettings(ReadServerSettings(file, nullptr, mime).settings);

    auto versionOf = [](std::string_view type) -> unsigned {
        return type.substr(0, 6) == "type/v" ? static_cast<unsigned>(std::stoul(std::string(type.substr(6)))) : 0;
    };
    StormCounts counts;
    RunStorm(
        [&] {
            for (unsigned n = 2; n <= Versions; ++n) {
                if (n % 40 == 0) {
                    fs::remove(mime);
                    fs::create_directory(mime);  // refused: the running table stays
                    std::this_thread::yield();
                    fs::remove(mime);
                }
                WriteMime(MimeVersion(n));
            }
        },
        [&] { Reload(); },
        [&](const ServerSettings& held) {
            unsigned a = versionOf(LookupMIMEType(*held.mime, "x.a"));
            unsigned b = versionOf(LookupMIMEType(*held.mime, "x.b"));
            return Seen{a, a == b};
        },
        counts);
    ASSERT_NE(Reload(), nullptr);
    EXPECT_EQ(LookupMIMEType(*CurrentSettings()->mime, "x.a"), "type/v" + std::to_string(Versions));
}

}  // namespace
}  // namespace bx
