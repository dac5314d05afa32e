/*
 * Plays scripted sessions against Conversation and compares its replies, where "+" accepts,
 * possibly with data, and "-" refuses. A session has to go in order: P logs in, C chooses a
 * directory, F a file, A and K an item, and then S, V, W and D work on that item. The tests use a
 * real directory tree, password hash and named events, so they also check what is left on disk or
 * signalled. Conversations made in one test share its settings and login limiter, while their
 * protocol state is their own.
 */
#include "remoted/conversation.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/config/hex_text.h"
#include "common/config/vellum.h"
#include "common/tasks/named_event.h"
#include "remoted/password.h"

namespace bx::remoted {
namespace {

namespace fs = std::filesystem;

// A hash with the smallest costs: the check stays real and takes microseconds.
const std::string& TestHash() {
    // Made once, on the first call, and shared by the tests. The lambda returns a string, so it
    // uses EXPECT_EQ: ASSERT_EQ would need a function returning void.
    static const std::string hash = [] {
        InitPasswords();
        char out[crypto_pwhash_STRBYTES];
        const std::string password = "right one";
        EXPECT_EQ(crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                                    crypto_pwhash_MEMLIMIT_MIN),
                  0);
        return std::string(out);
    }();
    return hash;
}

class ConversationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/bx-remoted-XXXXXX";
        root_ = mkdtemp(pattern);
        site_ = root_ + "/site";
        fs::create_directories(site_ + "/sub");
        fs::create_directories(root_ + "/other");
        // Two links for the path checks: escape lies inside the site but leads out of it, and
        // alias lies outside but leads to the site itself.
        fs::create_symlink(root_ + "/other", site_ + "/escape");
        fs::create_symlink(site_, root_ + "/alias");
        settings_ = std::make_shared<Settings>();
        settings_->passwordHash = TestHash();
        // The process number in the instance name keeps the named events of test programs running
        // side by side apart.
        settings_->directories = {{site_, "rt" + std::to_string(getpid())}};
    }
    // Removes the links themselves without following them.
    void TearDown() override { fs::remove_all(root_); }

    // The last argument is the wait after a wrong password, zero here to keep the tests fast.
    Conversation Make(uint32_t address = 1) {
        return Conversation(settings_, limiter_, PeerAddress::FromIPv4(address), "127.0.0.1:1",
                            std::chrono::milliseconds(0));
    }

    // Sends each line and compares the reply; "!" after a reply means the connection closes.
    void Script(Conversation& c, const std::vector<std::pair<std::string, std::string>>& steps) {
        for (const auto& [line, expected] : steps) {
            Reply r = c.Handle(ParseCommandLine(line));
            EXPECT_EQ(r.line + (r.close ? "!" : ""), expected) << "after " << line;
        }
    }

    // Leaves c with Bramblex.tni chosen; the file is created when the test has not written one.
    void LogIn(Conversation& c) { Script(c, {{"Pright one", "+"}, {"C" + site_, "+"}, {"FBramblex.TNI", "+"}}); }

    std::string root_, site_;
    std::shared_ptr<Settings> settings_;
    LoginLimiter limiter_;
};

TEST_F(ConversationTest, NothingButPasswordAndQuitBeforeLogin) {
    auto c = Make();
    // The E line closes as the third refusal in a row, not because it names an event.
    Script(c, {{"C" + site_, "-"}, {"FBramblex.tni", "-"}, {"E\\SEM32\\BRAMBLEX\\UPDATED", "-!"}});
    auto d = Make();
    Script(d, {{"AX", "-"}, {"Q", "+!"}});
}

TEST_F(ConversationTest, NothingButDirectoryEventAndQuitBeforeADirectory) {
    // Five refusals in a row leave this conversation open: after the login, a well-formed command
    // that merely comes too early does not count as a bad line. Compare ThreeBadLinesInARowClose.
    auto c = Make();
    Script(c, {{"Pright one", "+"},
               {"FBramblex.tni", "-"},
               {"A$SYS", "-"},
               {"S", "-"},
               {"W00", "-"},
               {"D", "-"},
               {"C" + site_, "+"},
               {"A$SYS", "-"},
               {"FBramblex.tni", "+"},
               {"A$SYS", "+"}});
}

TEST_F(ConversationTest, OnlyTheListedDirectoryItself) {
    // A trailing slash and a link to the listed directory are accepted, but "sub/.." is refused
    // although it leads back there. The final F shows that a refused C also drops the directory
    // chosen earlier; otherwise F would still work in the site.
    auto c = Make();
    Script(c, {{"Pright one", "+"},
               {"C" + site_, "+"},
               {"C" + site_ + "/", "+"},
               {"C" + root_ + "/alias", "+"},
               {"C" + site_ + "/sub/..", "-"},
               {"C" + site_ + "/..", "-"},
               {"C" + site_ + "/sub", "-"},
               {"C" + site_ + "/escape", "-"},
               {"C" + root_ + "/other", "-"},
               {"C" + root_ + "/missing", "-"},
               {"C", "-"},
               {"FBramblex.tni", "-"}});
}

TEST_F(ConversationTest, OnlyTheServerFileNamesInAnyCase) {
    auto c = Make();
    Script(c, {{"Pright one", "+"},
               {"C" + site_, "+"},
               {"FSetup.ini", "-"},
               {"FRemoted.tni", "-"},
               {"F../site/Bramblex.tni", "-"},
               {"Fsub/Bramblex.tni", "-"},
               {"FBramblex.tni.lock", "-"},
               {"FBRAMBLEX.INI", "+"},
               {"FBramblex.ini", "+"}});
    // Opened through the configuration library, so the file must be valid and not merely present.
    VellumHandle h = Vellum_OpenINIFile(site_ + "/Bramblex.ini");
    EXPECT_TRUE(Vellum_INIValid(h));
    Vellum_CloseINIFile(h);
}

TEST_F(ConversationTest, AMissingFileIsCreatedOnlyWhereNeitherFormExists) {
    struct Case {
        const char* existing;  // "" for none
        const char* requested;
        const char* reply;
    } cases[] = {
        {"", "FBramblex.TNI", "+"},
        {"", "FBramblex.INI", "+"},
        {"Bramblex.ini", "FBramblex.TNI", "-"},
        {"Bramblex.tni", "FBramblex.INI", "-"},
        {"Bramblex.tni", "FBramblex.TNI", "+"},
    };
    for (const Case& k : cases) {
        // Both forms are removed so that no case sees a file left by the one before.
        fs::remove(site_ + "/Bramblex.ini");
        fs::remove(site_ + "/Bramblex.tni");
        if (*k.existing) std::ofstream(site_ + "/" + k.existing) << "[$SYS]\nServerPort = cardinal 81\n";
        auto c = Make();
        Script(c, {{"Pright one", "+"}, {"C" + site_, "+"}, {k.requested, k.reply}});
        // Lock files beside the configuration are left out of the count. A refused request must
        // leave the one existing form, and an accepted one must not add another.
        int files = 0;
        for (const auto& entry : fs::directory_iterator(site_))
            files += entry.path().filename().string().starts_with("Bramblex.") &&
                     !entry.path().filename().string().ends_with(".lock");
        EXPECT_EQ(files, 1) << k.existing << " " << k.requested << ": never a second form beside the first";
    }
}

// "X" tells whether a form of the file is there without creating it, so
// that a client can choose the form and ask before a file is made.
TEST_F(ConversationTest, ExistsAsksWithoutCreating) {
    auto before = Make();
    // X needs both the login and a directory: the first refusal is for want of a login, the second
    // for want of a directory.
    Script(before, {{"XBramblex.tni", "-"}, {"Pright one", "+"}, {"XBramblex.tni", "-"}});
    std::ofstream(site_ + "/Bramblex.tni") << "[$SYS]\nServerPort = cardinal 81\n";
    auto c = Make();
    Script(c, {{"Pright one", "+"},
               {"C" + site_, "+"},
               {"XBramblex.TNI", "+"},
               {"Xbramblex.tni", "+"},
               {"XBramblex.INI", "-"},
               {"XSetup.ini", "-"},
               {"X../site/Bramblex.tni", "-"},
               {"X", "-"},
               {"A$SYS", "-"}});  // asking selects no file
    EXPECT_FALSE(fs::exists(site_ + "/Bramblex.ini"));
}

TEST_F(ConversationTest, ItemsReadAndWritten) {
    auto c = Make();
    LogIn(c);
    // Naming no key makes V return the application's key names, and naming no application returns
    // the application names, both as an encoded list in hex.
    const std::string twoKeys = HexEncode(EncodeStringList({"Port", "Name"}));
    // W50000000 stores four bytes, so S answers 4 and V gives them back; hex may be written in
    // lower case but is returned in upper case. An empty W stores an empty value, with size 0,
    // which differs from a missing item, where S and V are refused. Malformed hex leaves the
    // stored value alone. D with a key removes that item, and D without one removes the whole
    // application, after which the list of applications is empty. The list itself can be neither
    // written nor deleted.
    Script(c, {{"A$SYS", "+"},     {"KPort", "+"},
               {"S", "-"},         {"V", "-"},
               {"W50000000", "+"}, {"S", "+4"},
               {"V", "+50000000"}, {"W0102ff", "+"},
               {"V", "+0102FF"},   {"W", "+"},
               {"S", "+0"},        {"V", "+"},
               {"W0", "-"},        {"W0G", "-"},
               {"W 00", "-"},      {"V", "+"},
               {"KName", "+"},     {"W6869", "+"},
               {"K", "+"},         {"V", "+" + twoKeys},
               {"A", "+"},         {"V", "+" + HexEncode(EncodeStringList({"$SYS"}))},
               {"W00", "-"},       {"D", "-"},
               {"A$SYS", "+"},     {"KName", "+"},
               {"D", "+"},         {"V", "-"},
               {"K", "+"},         {"D", "+"},
               {"S", "-"},         {"A", "+"},
               {"S", "+0"}});
}

TEST_F(ConversationTest, ADamagedFileIsRefusedAndLeftAsItIs) {
    const std::string damaged = "[$SYS\nthis is not a configuration file\n";
    std::ofstream(site_ + "/Bramblex.tni") << damaged;
    auto c = Make();
    Script(c, {{"Pright one", "+"}, {"C" + site_, "+"}, {"FBramblex.tni", "-"}, {"A$SYS", "-"}, {"W00", "-"}});
    std::ifstream in(site_ + "/Bramblex.tni");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, damaged);
    // Nor may the damaged file be set aside under another name.
    for (const auto& entry : fs::directory_iterator(site_))
        EXPECT_FALSE(entry.path().filename().string().starts_with("Bramblex.tni.damaged-"));
    // The TNI file has to go first, as its presence alone would get the INI form refused and hide
    // the case meant here, a directory in the file's place.
    fs::remove(site_ + "/Bramblex.tni");
    fs::create_directory(site_ + "/Bramblex.ini");
    Script(c, {{"FBramblex.ini", "-"}, {"A$SYS", "-"}});
    EXPECT_TRUE(fs::is_directory(site_ + "/Bramblex.ini"));
}

TEST_F(ConversationTest, RootsAndCGIDirectoriesStayInsideTheAllowedDirectories) {
    fs::create_directories(site_ + "/htdocs");
    fs::create_directories(root_ + "/www");
    settings_->allowedRoots = {root_ + "/www"};
    // "outside" has a root beyond the allowed directories but is not listed in Domains, so the
    // file is acceptable until a change lists it or makes its paths worse.
    const std::string start =
        "[$SYS]\nDomains = list \"main\"\n[main]\nHTMLRoot = \"htdocs\"\nCGIDir = \"cgi-bin\"\n"
        "[outside]\nHTMLRoot = \"/usr/share\"\nCGIDir = \"" + site_ + "/cgi\"\n";
    // Paths are judged by where they lead: "../site/htdocs" below the site is accepted, while the
    // link escape is not. "www2" is refused although its text begins with the allowed "www".
    // Values with a NUL inside are built with an explicit length, since a plain literal would end
    // at the first NUL.
    struct Case {
        std::string app, key;
        std::optional<std::string> value;  // nullopt: "D"
        const char* reply;
    } cases[] = {
        {"main", "HTMLRoot", "/", "-"},
        {"main", "HTMLRoot", "", "+"},  // the default, HTMLRoot in the server's directory
        {"main", "HTMLRoot", ".", "+"},
        {"main", "HTMLRoot", "htdocs2/new", "+"},
        {"main", "HTMLRoot", "../other", "-"},
        {"main", "HTMLRoot", site_ + "/escape", "-"},
        {"main", "HTMLRoot", site_ + "/../site/htdocs", "+"},
        {"main", "HTMLRoot", root_ + "/www/blog", "+"},
        {"main", "HTMLRoot", root_ + "/www2", "-"},
        {"main", "HTMLRoot", std::string("htdocs\0/etc", 11), "+"},  // the server reads up to the NUL
        {"main", "HTMLRoot", std::string("/\0htdocs", 8), "-"},
        {"main", "HTMLRoot", "/" + std::string(600, '/') + "htdocs", "-"},  // the server cuts it to "/"
        {"main", "CGIDir", "/bin", "-"},
        {"main", "CGIDir", "\\bin", "+"},  // a name in the server's directory
        {"main", "CGIDir", "../../../../../../bin", "-"},
        {"main", "CGIDir", "/usr/lib/cgi-bin", "-"},
        {"main", "CGIDir", "scripts", "+"},
        {"main", "CGIDir", "", "+"},
        {"main", "CGIDir", std::nullopt, "+"},
        {"main", "names", "*", "+"},
        {"blog", "HTMLRoot", "/", "-"},  // not listed yet, but "Domains" may list it later
        {"blog", "CGIDir", "/sbin", "-"},
        {"$SYS", "HTMLRoot", "/", "-"},
        {"$SYS", "Domains", std::string("main\0outside\0\0", 15), "-"},
        {"$SYS", "Domains", std::string("main\0blog\0\0", 11), "+"},
        {"$SYS", "Domains", std::string("\0", 1), "+"},
        {"outside", "names", "x", "+"},        // its roots unchanged: set locally, left alone
        {"outside", "CGIDir", std::nullopt, "-"},  // would become /usr/share/cgi-bin
        {"outside", "HTMLRoot", std::nullopt, "+"},
        {"outside", "", std::nullopt, "+"},
    };
    for (const Case& k : cases) {
        // Rewritten for each case, so an accepted change does not carry over into the next.
        std::ofstream(site_ + "/Bramblex.tni") << start;
        auto c = Make();
        LogIn(c);
        Script(c, {{"A" + k.app, "+"}, {"K" + k.key, "+"}});
        // An empty value becomes a bare "W", which stores an empty text; only nullopt deletes the
        // item.
        std::string line = k.value ? "W" + HexEncode(*k.value) : "D";
        Reply r = c.Handle(ParseCommandLine(line));
        EXPECT_EQ(r.line, k.reply) << k.app << "/" << k.key << " " << line;
        if (std::string(k.reply) == "-") {
            std::ifstream in(site_ + "/Bramblex.tni");
            std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(kept, start) << "a refused change leaves the file as it was";
        }
    }
}

TEST_F(ConversationTest, OnlyTheUpdatedEventOfTheDirectorysInstance) {
    const std::string instance = settings_->directories[0].instance;
    auto c = Make();
    LogIn(c);
    Script(c, {{"E\\SEM32\\BRAMBLEX\\UPDATED", "-"},  // no server runs
               {"E\\SEM32\\BRAMBLEX\\SHUTDOWN", "-"},
               {"E\\sem32\\bramblex\\updated", "-"},
               {"E/BRAMBLEX.UPDATED", "-"}});
    // Set only while the events are created, so that they belong to this instance. It is cleared
    // before the script goes on, so the conversation has to find the event through the instance of
    // the chosen directory.
    setenv("BRAMBLEX_INSTANCE", instance.c_str(), 1);
    auto updated = NamedEvent::CreateFresh(UpdatedEventName);
    auto shutdown = NamedEvent::CreateFresh(ShutdownEventName);
    unsetenv("BRAMBLEX_INSTANCE");
    ASSERT_TRUE(updated && shutdown);
    Script(c, {{"E\\SEM32\\BRAMBLEX\\SHUTDOWN", "-"}, {"E\\SEM32\\BRAMBLEX\\UPDATED", "+"}});
    // The waits differ on purpose: the signal gets up to a second to show, while the other event
    // is only looked at.
    EXPECT_TRUE(updated->Wait(1000));
    EXPECT_FALSE(shutdown->Wait(0));
    // Named semaphores outlive the process, so they are removed by name.
    sem_unlink(PosixEventNameForInstance(UpdatedEventName, instance).c_str());
    sem_unlink(PosixEventNameForInstance(ShutdownEventName, instance).c_str());
}

TEST_F(ConversationTest, AWrongPasswordCloses) {
    // Four wrong ones spend four of the network's five tokens; none is turned away.
    for (int i = 0; i < 4; ++i) {
        // A wrong password ends its conversation, so each try needs a new one; the count of
        // failures lives in the shared limiter_.
        auto c = Make(42);
        Script(c, {{"Pwrong", "-!"}});
    }
    auto same = Make(42);
    Script(same, {{"Pright one", "+"}});
    auto empty = Make(44);
    Script(empty, {{"P", "-!"}});
}

TEST_F(ConversationTest, ThreeBadLinesInARowClose) {
    // The accepted C starts the count again: two bad lines before it and two after it leave the
    // conversation open, and the third after it closes.
    auto c = Make();
    Script(c, {{"Pright one", "+"},
               {"X", "-"},
               {"", "-"},
               {"C" + site_, "+"},
               {"x", "-"},
               {"Z", "-"},
               {std::string("A\0", 2), "-!"}});
}

TEST_F(ConversationTest, AWrongPasswordWaits) {
    // Built directly because Make sets no wait. Handle returns only after the wait, and only a
    // lower bound is checked, so a slow machine cannot fail the test.
    Conversation c(settings_, limiter_, PeerAddress::FromIPv4(5), "127.0.0.1:1", std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    Script(c, {{"Pwrong", "-!"}});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace bx::remoted
