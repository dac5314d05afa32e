#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "server/translog/tests/test_directory.h"
#include "server/translog/translog_internal.h"

extern char** environ;

namespace bx {
namespace {

using test::ReadFile;
using test::WaitFor;

constexpr int LimitMs = 10000;

// Counts the process's open descriptors whose link under /proc reads "socket:[number]"; -1 when
// that directory cannot be opened. The descriptor opendir itself uses links to a directory and is
// not counted.
int CountSockets() {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    while (dirent* entry = readdir(fds)) {
        char target[256];
        std::string path = std::string("/proc/self/fd/") + entry->d_name;
        // readlink writes no NUL, so the text is built from the returned length. The entries "."
        // and ".." are no links and fail here, which skips them.
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("socket:", 0) == 0) ++count;
    }
    closedir(fds);
    return count;
}

TEST(SyslogDatagram, PriorityTimestampHostTagAndLine) {
    SetLogProgramName("Bramblex", 2);
    std::string datagram = SyslogDatagram("2026-12-14 09:05:03 *******  hello");
    // The priority is facility * 8 + severity: 2 * 8 + 6 = 22. A day below 10 is padded with a
    // blank, hence the class that starts with one. The line keeps its own time stamp behind the
    // tag.
    std::regex shape(R"(<22>[A-Z][a-z]{2} [ 1-3]\d \d\d:\d\d:\d\d \S+ Bramblex: 2026-12-14 09:05:03 \*{7}  hello)");
    EXPECT_TRUE(std::regex_match(datagram, shape)) << datagram;
}

TEST(SyslogDatagram, CutAt1023BytesAndTagAt32) {
    SetLogProgramName(std::string(40, 't'), 0);
    std::string datagram = SyslogDatagram(std::string(2000, 'x'));
    EXPECT_EQ(datagram.size(), 1023u);
    // Facility 0 leaves just the severity: 0 * 8 + 6 = 6.
    EXPECT_EQ(datagram.rfind("<6>", 0), 0u);
    // The blank before and the colon after pin the tag to exactly 32 of the 40 letters.
    EXPECT_NE(datagram.find(" " + std::string(32, 't') + ": "), std::string::npos);
    EXPECT_EQ(datagram.find(std::string(33, 't')), std::string::npos);
    // The name outlives this test, so the usual one is put back.
    SetLogProgramName("Bramblex", 2);
}

TEST(SyslogUse, TwoContextsShareOneSocket) {
    // The process may hold other sockets, so only the difference counts.
    int before = CountSockets();
    LogContextPtr a = CreateLogContext(), b = CreateLogContext();
    StartTransactionLogging(a, "", LogLevelSyslog);
    EXPECT_EQ(CountSockets(), before + 1);
    StartTransactionLogging(b, "", LogLevelSyslog);
    EXPECT_EQ(CountSockets(), before + 1);
    // The first context to leave must not close the socket the second still uses; the last one
    // must.
    StartTransactionLogging(a, "", 0);
    EXPECT_EQ(CountSockets(), before + 1);
    StartTransactionLogging(b, "", 0);
    EXPECT_EQ(CountSockets(), before);
    DiscardLogContext(a);
    DiscardLogContext(b);
}

// A plain receiver on 127.0.0.1:514.
class SyslogReceiver : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogProgramName("Bramblex", 2);
        socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(socket_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(514);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A skip here returns before a context exists, but TearDown runs all the same.
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            GTEST_SKIP() << "cannot bind UDP 127.0.0.1:514 (needs root and a free port): " << strerror(errno);
        context_ = CreateLogContext();
        id_ = CreateLogID(context_, "    udp");
        // Switched on after the bind, so that no datagram is sent while nobody listens.
        StartTransactionLogging(context_, "", LogLevelSyslog);
    }
    void TearDown() override {
        // Null when SetUp was skipped or failed before it made the context.
        if (context_) {
            StartTransactionLogging(context_, "", 0);
            DiscardLogContext(context_);
        }
        // A test may have left another destination behind; later tests expect the local one.
        SetSyslogHost("127.0.0.1");
        if (socket_ >= 0) close(socket_);
    }
    // Next datagram within the wait, or empty.
    std::string Receive(int waitMs = 2000) {
        // A timeout and an error both give an empty string. The buffer is larger than the 1023
        // bytes a datagram is cut to, so recv takes each one whole.
        pollfd p{socket_, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return {};
        char buffer[2048];
        ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    // The first datagram holding text within the wait (the log's own notices come too).
    std::string ReceiveWith(const std::string& text, int waitMs = 2000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (std::chrono::steady_clock::now() < end) {
            // Datagrams without the text are dropped, so a later call cannot find them: wait for
            // lines in the order they were written.
            std::string datagram = Receive(waitMs);
            if (datagram.find(text) != std::string::npos) return datagram;
        }
        return {};
    }
    int socket_ = -1;
    LogContextPtr context_;
    LogIDPtr id_;
};

TEST_F(SyslogReceiver, EveryLineIsOneDatagramWithPriority22) {
    LogTransaction(id_, "one datagram");
    std::string datagram = ReceiveWith("one datagram");
    // The host name may hold no dot here, so a name with its domain would fail. Five blanks stand
    // before "udp": the separator and the four that begin the id's name.
    std::regex shape(
        R"(<22>[A-Z][a-z]{2} [ 1-3]\d \d\d:\d\d:\d\d [^ .]+ Bramblex: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d     udp  one datagram)");
    EXPECT_TRUE(std::regex_match(datagram, shape)) << datagram;
}

TEST_F(SyslogReceiver, DestinationFromAddressNameOrKeptWhenNotFound) {
    // The steps depend on their order, because each starts from the destination the one before it
    // left.
    struct Step {
        const char* host;
        bool arrives;
    } steps[] = {
        {"[127.0.0.1]", true}, {"127.0.0.2", false},  // the receiver listens on 127.0.0.1 only
        {"", false},                                  // a name that cannot be found keeps 127.0.0.2
        {"127.0.0.1", true},   {"localhost", true},
    };
    for (const Step& step : steps) {
        SetSyslogHost(step.host);
        LogTransaction(id_, std::string("after ") + step.host);
        // A datagram that should not come costs its full wait on every good run, so that wait is
        // kept to 300 ms.
        std::string datagram = ReceiveWith(std::string("after ") + step.host, step.arrives ? 2000 : 300);
        EXPECT_EQ(!datagram.empty(), step.arrives) << "host '" << step.host << "': " << datagram;
    }
}

// A real rsyslog on 127.0.0.1:514 with a configuration of its own.
TEST(RealSyslog, ReceivesPriorityHostAndTag) {
    if (access("/usr/sbin/rsyslogd", X_OK) != 0) GTEST_SKIP() << "rsyslogd is not installed";
    {
        // The probe only tests whether the port can be had. It is closed at once, as rsyslogd
        // could not bind the port while it is held.
        int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(514);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int bound = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        close(probe);
        if (bound != 0) GTEST_SKIP() << "cannot bind UDP 127.0.0.1:514 (needs root and a free port)";
    }
    std::string directory = std::filesystem::current_path().string();
    // The stream is a temporary that closes at the end of the statement, so the configuration is
    // complete on disk before the daemon starts.
    std::ofstream(directory + "/rsyslog.conf")
        << "global(workDirectory=\"" << directory << "\")\n"
        << "module(load=\"imudp\")\n"
        << "input(type=\"imudp\" port=\"514\" address=\"127.0.0.1\")\n"
        << "template(name=\"fields\" type=\"string\" string=\"%pri%|%hostname%|%syslogtag%|%msg%\\n\")\n"
        << "*.* action(type=\"omfile\" file=\"" << directory << "/received.log\" template=\"fields\")\n";
    std::string conf = directory + "/rsyslog.conf", pid = directory + "/rsyslog.pid";
    // With -n the daemon stays in the foreground, so the process id from posix_spawn is the one to
    // signal and wait for. The strings conf and pid must outlive this array, which only points
    // into them.
    const char* argv[] = {"/usr/sbin/rsyslogd", "-n", "-f", conf.c_str(), "-i", pid.c_str(), nullptr};
    pid_t daemon = -1;
    ASSERT_EQ(posix_spawn(&daemon, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);

    SetLogProgramName("Bramblex", 2);
    LogContextPtr context = CreateLogContext();
    LogIDPtr id = CreateLogID(context, "    rsl");
    StartTransactionLogging(context, "", LogLevelSyslog);
    std::string hostName = SyslogDatagram("x");
    // The first colon is at index 13, after the hour; 13 + 7 = 20 is where the host name begins.
    hostName = hostName.substr(hostName.find(':') + 7);  // past "<22>Mmm dd hh:mm:ss "
    hostName = hostName.substr(0, hostName.find(' '));
    // rsyslog needs a moment before it listens: send until one arrives.
    bool received = WaitFor(
        [&] {
            // Datagrams sent before the daemon listens are lost, so each poll sends another and
            // the file may hold several copies.
            LogTransaction(id, "to rsyslog");
            return ReadFile(directory + "/received.log").find("to rsyslog") != std::string::npos;
        },
        LimitMs);
    StartTransactionLogging(context, "", 0);
    DiscardLogContext(context);
    // The daemon is stopped and reaped before the first assertion that could leave the test, so a
    // failure does not keep it running on port 514.
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);

    ASSERT_TRUE(received);
    // The start-up line may arrive too, when rsyslog was listening already.
    std::string text = ReadFile(directory + "/received.log");
    size_t at = text.find("    rsl  to rsyslog");
    ASSERT_NE(at, std::string::npos) << text;
    size_t begin = text.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    std::string line = text.substr(begin, text.find('\n', at) - begin);
    // Searching backwards from position 0 tests for a prefix. The message field is left out of the
    // comparison.
    EXPECT_EQ(line.rfind("22|" + hostName + "|Bramblex:|", 0), 0u) << line;
}

}  // namespace
}  // namespace bx
