// OCSP stapling against `openssl ocsp` answering on loopback for the test
// CA, checked through the client's status callback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ocsp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "server/tls/tests/tls_fixture.h"

// Handed to posix_spawnp below, so the responder runs with the test's own environment.
extern char** environ;

namespace bx::test {
namespace {

using namespace std::chrono_literals;

// Binding with port 0, left by the zeroed address, makes the kernel pick an unused port, which
// getsockname then reads back. The socket is closed again before returning, so the number can be
// given to a responder, or used as a port where nothing listens.
int FreePort() {
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// Lines the module gives after a load, waited for as they come.
class Notices {
public:
    // The sink captures this and may be called from another thread, hence the lock around lines_.
    // The destructor takes the sink away before the members it uses are gone.
    Notices() {
        SetTLSNoticeSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        });
    }
    ~Notices() { SetTLSNoticeSink(nullptr); }
    bool WaitFor(const std::string& part) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before the first wait, so a line that came before this call
        // counts too. After 20 seconds without a match the result is false.
        return changed_.wait_for(lock, 20s, [&] { return HasLine(lines_, part); });
    }
    std::string All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return Joined(lines_);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

class OCSPStapling : public TLSTest {
protected:
    void TearDown() override {
        // Zero means that no responder was started; kill with pid 0 would signal the test's whole
        // process group. The waitpid reaps the child so that no zombie stays behind.
        if (responder_ > 0) {
            ::kill(responder_, SIGTERM);
            ::waitpid(responder_, nullptr, 0);
        }
    }
    // `openssl ocsp` for the CA, signing with the CA's own key.
    void StartResponder(int port, const std::string& index) {
        const std::string portText = std::to_string(port);
        // These strings are named locals because argv below keeps only their c_str pointers, which
        // must stay valid until the spawn.
        const std::string ca = ca_.CertificateFile(), key = ca_.KeyFile();
        const char* argv[] = {"openssl", "ocsp",  "-index",  index.c_str(), "-port",      portText.c_str(),
                              "-rsigner", ca.c_str(), "-rkey", key.c_str(),  "-CA",        ca.c_str(),
                              "-ndays",  "1",     "-ignore_err", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "responder.log").c_str(), O_WRONLY | O_CREAT, 0600);
        // posix_spawnp looks openssl up in PATH and does not change the argument strings, so the
        // const_cast only fits its signature.
        ASSERT_EQ(posix_spawnp(&responder_, "openssl", &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Ready once it says so: a probe connection would hold up the
        // responder, which serves one connection at a time.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (ReadText(dir_ / "responder.log").find("waiting for OCSP client connections") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << ReadText(dir_ / "responder.log");
            // With WNOHANG, waitpid gives 0 while the child still runs. A responder that exits
            // early, say because its port is taken, thus fails here at once with its log rather
            // than after 20 seconds.
            ASSERT_EQ(::waitpid(responder_, nullptr, WNOHANG), 0) << ReadText(dir_ / "responder.log");
            std::this_thread::sleep_for(20ms);
        }
    }
    // What a client that asks for the certificate status is stapled by
    // server ("" for nothing); leaf (when given) gets the certificate it
    // was sent, for the caller to free.
    static std::string StapleSeen(const TLSServerPtr& server, X509** leaf = nullptr) {
        SocketPair pair = ConnectLoopback();
        ServerSide side(server, pair.server);
        ClientOptions options;
        options.askStatus = true;
        TestClient client(pair.client, options);
        const bool shook = client.Handshake();
        EXPECT_TRUE(shook) << client.Error();
        if (shook) {
            // The line lets AnswerOne on the server side finish, and its answer "reply:x\n" is
            // exactly the 8 bytes read next.
            client.Send("x\n");
            client.Receive(8);
            // This takes a reference of its own, so the certificate outlives the client.
            if (leaf != nullptr) *leaf = SSL_get1_peer_certificate(client.Handle());
        }
        side.Join();
        return client.StapledResponse();
    }
    pid_t responder_ = 0;
};

TEST_F(OCSPStapling, StaplesAVerifiedResponse) {
    const int port = FreePort();
    CertificateOrder order;
    order.ocspURL = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The same number stands in hexadecimal, as 1234, in the index line below; the responder finds
    // the certificate by it.
    order.serial = 0x1234;
    const std::string certificate = Certify("stapled", "stapled.test", order);
    const std::string index = dir_ / "index.txt";
    // The fields are separated by tabs: V for valid, the expiry, an empty revocation time, the
    // serial, the file name and the subject.
    WriteText(index, "V\t301231235959Z\t\t1234\tunknown\t/CN=stapled.test\n");
    StartResponder(port, index);

    // Set up before the load, so that no line given right after it is missed.
    Notices notices;
    TLSLoad load = LoadTLSServer(SettingsFor(certificate, KeyOf(certificate)), nullptr);
    ASSERT_TRUE(load.server);
    EXPECT_TRUE(HasLine(load.lines, "are stapled once fetched")) << Joined(load.lines);
    // The load returns before the response is there. Connecting without this wait could find
    // nothing to staple yet.
    ASSERT_TRUE(notices.WaitFor("is stapled")) << notices.All();

    X509* leaf = nullptr;
    const std::string staple = StapleSeen(load.server, &leaf);
    // Owned before the assertions, since a failing ASSERT returns from the test at once.
    std::unique_ptr<X509, decltype(&X509_free)> leafOwned(leaf, X509_free);
    ASSERT_FALSE(staple.empty());
    ASSERT_NE(leaf, nullptr);

    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(staple.data());
    OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &cursor, long(staple.size()));
    ASSERT_NE(response, nullptr);
    OCSP_BASICRESP* basic = OCSP_response_get1_basic(response);
    ASSERT_NE(basic, nullptr);
    // A null digest means SHA-1. The id is made from the issuer's name and key and the leaf's
    // serial, so a match ties the response to this very certificate.
    OCSP_CERTID* id = OCSP_cert_to_id(nullptr, leaf, ca_.Certificate());
    // No OCSP status has the value -1, so an unset status cannot pass for good, which is 0.
    int status = -1;
    EXPECT_EQ(OCSP_resp_find_status(basic, id, &status, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(status, V_OCSP_CERTSTATUS_GOOD);
    OCSP_CERTID_free(id);
    OCSP_BASICRESP_free(basic);
    OCSP_RESPONSE_free(response);
}

// FreePort has closed its socket, so the fetch finds no listener. Waiting for the failure line
// first makes the empty staple mean a failed fetch, not one still under way; the server itself
// must load and shake hands all the same.
TEST_F(OCSPStapling, UnreachableResponderGivesOneLineAndNoStaple) {
    CertificateOrder order;
    order.ocspURL = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
    const std::string certificate = Certify("unstapled", "unstapled.test", order);
    Notices notices;
    TLSLoad load = LoadTLSServer(SettingsFor(certificate, KeyOf(certificate)), nullptr);
    ASSERT_TRUE(load.server);
    ASSERT_TRUE(notices.WaitFor("cannot get an OCSP response for " + certificate)) << notices.All();

    EXPECT_TRUE(StapleSeen(load.server).empty());
}

}  // namespace
}  // namespace bx::test
