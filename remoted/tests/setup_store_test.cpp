// Setup's own store in remote mode against the real bramblex-remoted on
// loopback: every store operation, in both file forms, with the files read
// back by bramblexctl; and "E" reaching a waiting server's event.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/config/tests/test_dir.h"
#include "common/tasks/named_event.h"
#include "setup/store/remote_client.h"
#include "setup/store/remote_store.h"
#include "setup/store/store.h"
#include "setup/store/tests/store_test_support.h"

namespace bx::setup::test {
namespace {

namespace fs = std::filesystem;
using bx::test::TempDir;

// Drives the remote store through a real service process and checks the result twice: by reading
// back through the service, and by comparing the file on disk with one that bramblexctl wrote. The
// fixture writes the service's settings, forks it, waits for its log to say it listens, selects
// the file form and connects. The file form and the remote settings live outside the fixture, so
// SetUp sets both before it connects. TearDown disconnects first and then stops the service, whose
// destructor makes its own checks on exit status and log.
constexpr const char* Password = "remote secret";

// Port 0, left by the zeroed address, makes the kernel choose an unused port; getsockname reads
// which. The socket is closed so that the service can bind the same number.
int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A real hash with the smallest costs: a real check that takes no time.
std::string CheapHash(const std::string& password) {
    // sodium_init gives 0 the first time and 1 when it has already run, as in the second test of a
    // process, so both must pass.
    EXPECT_GE(sodium_init(), 0);
    char out[crypto_pwhash_STRBYTES];
    EXPECT_EQ(crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    return out;
}

// bramblex-remoted started in its own directory, stopped with SIGTERM.
class RealService {
public:
    // bind: the Bind item ("" leaves the default, 127.0.0.1).
    RealService(const std::string& dir, const std::string& directoriesEntry, const std::string& bind = "")
        : dir_(dir), port_(FreePort()) {
        fs::create_directories(dir_);
        std::string settings = dir_ + "/Remoted.tni";
        if (!bind.empty()) Ctl({"config", settings, "set", "Remoted", "Bind", "--string", bind});
        Ctl({"config", settings, "set", "Remoted", "Port", "--cardinal", std::to_string(port_)});
        Ctl({"config", settings, "set", "Remoted", "Directories", "--string-list", directoriesEntry});
        Ctl({"config", settings, "set", "Remoted", "PasswordHash", "--string", CheapHash(Password)});
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(127);
            FILE* log = freopen("remoted.stderr", "w", stderr);
            (void)log;
            execl(BRAMBLEX_REMOTED, BRAMBLEX_REMOTED, "-t", static_cast<char*>(nullptr));
            _exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Log().find("listening on") == std::string::npos && Log().find("cannot") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~RealService() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
        EXPECT_EQ(Log().find(Password), std::string::npos) << "the password reached the log";
        EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
    }
    std::string Log() const {
        std::ifstream in(dir_ + "/remoted.stderr");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    uint16_t Port() const { return static_cast<uint16_t>(port_); }

private:
    std::string dir_;
    int port_;
    pid_t pid_ = -1;
};

class SetupAgainstRemoted : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        site = dir.Path() + "/site";
        fs::create_directories(site);
        instance = "setup-remoted-" + std::to_string(getpid());
        service = std::make_unique<RealService>(dir.Path() + "/service", site + "=" + instance);
        ASSERT_NE(service->Log().find("listening on"), std::string::npos) << service->Log();
        // Selected before ServerFileName() is asked for the store's name; File() and Reference()
        // ask again later and need the same form.
        StoreSetFileNames(GetParam());
        store = std::make_unique<RemoteStore>(ServerFileName());
        RemoteSettings& r = CurrentRemoteSettings();
        r.host = "127.0.0.1";
        r.port = service->Port();
        r.password = Password;
        r.directory = site;
        ASSERT_TRUE(RemoteConnect([](const std::string&) {})) << service->Log();
    }
    void TearDown() override {
        RemoteDisconnect();
        service.reset();
    }
    std::string File() const { return site + "/" + ServerFileName(); }
    std::unique_ptr<ConfigStore> store;
    // The same items written by bramblexctl into a file of the same form.
    std::string Reference(const std::vector<std::vector<std::string>>& sets) {
        std::string ref = dir.Path() + "/ref/" + ServerFileName();
        fs::create_directories(dir.Path() + "/ref");
        for (const auto& set : sets) {
            std::vector<std::string> args = {"config", ref, "set"};
            args.insert(args.end(), set.begin(), set.end());
            int status = -1;
            std::string out = Ctl(args, &status);
            EXPECT_EQ(status, 0) << out;
        }
        return ref;
    }

    TempDir dir;
    std::string site, instance;
    std::unique_ptr<RealService> service;
};

TEST_P(SetupAgainstRemoted, EveryStoreOperation) {
    ASSERT_TRUE(store->Open());  // a missing file is created
    store->Put<uint32_t>("$SYS", "ServerPort", 8080);
    store->Put<uint8_t>("$SYS", "ResolveIP", 1);
    store->PutString("$SYS", "CommonLogName", "logs/common \"x\".log \xc3\xa9");
    // sizeof counts the literal's own NUL too: 7+1 for example, 4+1 for blog and 1 more make 14
    // bytes, a list closed by an empty string.
    const char list[] = "example\0blog\0";
    store->PutBinary("$SYS", "Domains", list, sizeof list);
    store->PutString("blog", "HTMLRoot", "blog/root");
    store->PutString("blog", "CGIDir", "");
    const char names[] = "blog.example\0*.blog.example\0";
    store->PutBinary("blog", "names", names, sizeof names);
    store->Put<uint8_t>("blog", "namesset", 1);
    store->PutString("gone", "x", "y");
    store->PutString("gone", "z", "w");
    store->PutString("blog", "old", "z");
    store->DeleteKey("blog", "old");
    store->DeleteApp("gone");
    store->CopyKey("$SYS", "ServerPort", "copy", "port");
    // Copying a missing key is expected to leave an empty item at the target, which is why
    // ItemSize gives 0 below and the reference has an empty hex value.
    store->CopyKey("$SYS", "nothing", "copy", "empty");
    store->RenameApp("blog", "journal");
    // Renaming a section to its own name must keep its items; the read of port below would fail if
    // they were lost.
    store->RenameApp("copy", "copy");
    const char raw[] = {0, 1, 2, '\xff', '\r', '\n'};
    store->PutBinary("bin", "raw", raw, sizeof raw);

    // Reads back through the service.
    uint32_t port = 0;
    EXPECT_TRUE(store->Get("copy", "port", port));
    EXPECT_EQ(port, 8080u);
    // ResolveIP was stored as one byte, so a four-byte read must fail and leave the variable as it
    // was.
    uint32_t untouched = 7;
    EXPECT_FALSE(store->Get("$SYS", "ResolveIP", untouched));
    EXPECT_EQ(untouched, 7u);
    EXPECT_EQ(store->ItemSize("copy", "empty"), 0u);
    EXPECT_EQ(store->ItemSize("gone", "x"), std::nullopt);
    std::string text;
    EXPECT_TRUE(store->GetString("journal", "HTMLRoot", text, 512));
    EXPECT_EQ(text, "blog/root");
    // blog/root has 9 characters: it fits the limit of 512 above but not 8, and must be refused
    // rather than cut.
    EXPECT_FALSE(store->GetString("journal", "HTMLRoot", text, 8));
    auto hosts = store->GetStringList("journal", "names");
    EXPECT_EQ(NextString(*hosts, 256), "blog.example");
    EXPECT_EQ(NextString(*hosts, 256), "*.blog.example");
    EXPECT_EQ(NextString(*hosts, 256), "");
    auto keys = store->GetStringList("journal", "");
    std::vector<std::string> found;
    for (std::string k = NextString(*keys, 128); !k.empty(); k = NextString(*keys, 128)) found.push_back(k);
    EXPECT_EQ(found, (std::vector<std::string>{"HTMLRoot", "CGIDir", "names", "namesset"}));
    store->Close();

    std::string ref = Reference({
        {"$SYS", "ServerPort", "--cardinal", "8080"},
        {"$SYS", "ResolveIP", "--boolean", "1"},
        {"$SYS", "CommonLogName", "--string", "logs/common \"x\".log \xc3\xa9"},
        {"$SYS", "Domains", "--string-list", "example", "blog"},
        {"copy", "port", "--cardinal", "8080"},
        {"copy", "empty", "--hex", ""},
        {"journal", "HTMLRoot", "--string", "blog/root"},
        {"journal", "CGIDir", "--string", ""},
        {"journal", "names", "--string-list", "blog.example", "*.blog.example"},
        {"journal", "namesset", "--boolean", "1"},
        {"bin", "raw", "--hex", "000102FF0D0A"},
    });
    std::string dump = Dump(File());
    // Two empty dumps would be equal too, so these checks show first that the file has real
    // content.
    EXPECT_NE(dump.find("[journal]"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("[gone]"), std::string::npos) << dump;
    EXPECT_EQ(dump, Dump(ref));
    std::string log = service->Log();
    EXPECT_NE(log.find("login from 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("delete from 127.0.0.1"), std::string::npos) << log;
}

TEST_P(SetupAgainstRemoted, TheEndOfEditingReachesTheServersEvent) {
    // The variable is set just while the event is created, to give it the instance's name. The
    // service was forked earlier, in SetUp, and does not inherit it, so it has to take the
    // instance from its Directories entry.
    setenv("BRAMBLEX_INSTANCE", instance.c_str(), 1);
    auto updated = NamedEvent::CreateFresh(UpdatedEventName);
    unsetenv("BRAMBLEX_INSTANCE");
    ASSERT_TRUE(updated.has_value());
    EXPECT_TRUE(RemoteCommand('E', UpdatedEventWireName));
    EXPECT_TRUE(updated->Wait(5000));
    EXPECT_TRUE(RemoteCommand('Q', ""));
    // A named semaphore outlives the process until it is unlinked. The instance is passed here
    // because the variable is already unset.
    sem_unlink(PosixEventNameForInstance(UpdatedEventName, instance).c_str());
}

// The service bound to the IPv6 loopback, Setup connecting to "[::1]".
TEST(SetupAgainstRemotedOverIPv6, WritesAndReadsBack) {
    TempDir dir;
    const std::string site = dir.Path() + "/site";
    fs::create_directories(site);
    RealService service(dir.Path() + "/service", site, "[::1]");
    if (service.Log().find("cannot listen on [::1]") != std::string::npos)
        GTEST_SKIP() << "no IPv6 loopback address ::1 on this machine: " << service.Log();
    ASSERT_NE(service.Log().find("listening on [::1]:" + std::to_string(service.Port())), std::string::npos)
        << service.Log();
    StoreSetFileNames(true);
    RemoteSettings& r = CurrentRemoteSettings();
    r.host = "[::1]";
    r.port = service.Port();
    r.password = Password;
    r.directory = site;
    ASSERT_TRUE(RemoteConnect([](const std::string&) {})) << service.Log();
    {
        RemoteStore store(ServerFileName());
        ASSERT_TRUE(store.Open());
        EXPECT_TRUE(store.Put<uint32_t>("$SYS", "ServerPort", 8080));
        uint32_t port = 0;
        EXPECT_TRUE(store.Get("$SYS", "ServerPort", port));
        EXPECT_EQ(port, 8080u);
        store.Close();
    }
    RemoteDisconnect();
    EXPECT_TRUE(fs::exists(site + "/" + ServerFileName()));
    const std::string log = service.Log();
    EXPECT_NE(log.find("login from [::1]:"), std::string::npos) << log;
    EXPECT_NE(log.find("write from [::1]:"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Forms, SetupAgainstRemoted, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "TNI" : "INI"); });

}  // namespace
}  // namespace bx::setup::test
