// The listening sockets, the banner and the accept loop: the connection
// loops accept (each connection begins on the loop that took it, with no
// hand-over), while the main thread waits for the cancel; without the loops
// the main thread accepts.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/console/console.h"
#include "common/tasks/tasks.h"
#include "common/time/datetime.h"
#include "server/core/secure_server.h"
#include "server/core/connection_loop.h"
#include "server/core/crash_reporter.h"
#include "server/core/server.h"
#include "server/core/sessions.h"
#include "server/http/common_log.h"
#include "server/settings/server_settings.h"
#include "server/translog/translog.h"

namespace bx {
namespace {

constexpr std::string_view ListenerLabel = "       ";
constexpr std::string_view StatusNotice = "Press Ctrl+C to end";  // at most 26 characters
constexpr unsigned NoticeColumn = 25;
constexpr uint64_t ShutdownWaitStepMs = 100;  // how soon a second Ctrl+C (finishNow) is seen
constexpr uint32_t AcceptBackoffMs = 100;     // out of descriptors: do not spin
constexpr uint64_t CutWaitMs = 3000;          // for cut sessions to end (a CGI program killed)
constexpr int AcceptsPerWake = 64;            // then the loop serves its connections before it takes more

StartLine SocketError(int error) { return {"Socket error " + std::to_string(error), true, strerror(error)}; }

// A dual-stack socket (IPv4 clients arrive as ::ffff:a.b.c.d) unless
// ipv4Only; a kernel without IPv6 gets an IPv4 one, said once in lines.
int OpenListenSocket(std::vector<StartLine>& lines, bool ipv4Only, bool& toldNoIPv6, bool& ipv6) {
    ipv6 = false;
    if (!ipv4Only) {
        int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int off = 0;
        if (fd >= 0 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) {
            ipv6 = true;
            return fd;
        }
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        } else if (error != EAFNOSUPPORT) {
            lines.push_back(SocketError(error));
            return -1;
        }
        if (!toldNoIPv6)
            lines.push_back(
                {"IPv6 is not available (" + std::string(strerror(error)) + "), listening on IPv4 only", false, ""});
        toldNoIPv6 = true;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) lines.push_back(SocketError(errno));
    return fd;
}

// Opens, binds and listens; -1 when the server did not start. The lines are
// logged later, in this order, by RunListener.
int StartServer(std::vector<StartLine>& lines, int index, uint32_t port, bool ipv4Only, bool& toldNoIPv6) {
    if (port > HighestPort) {
        lines.push_back({"Port " + std::to_string(port) + " is not a valid port.", true, ""});
        return -1;
    }
    bool ipv6 = false;
    int fd = OpenListenSocket(lines, ipv4Only, toldNoIPv6, ipv6);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Responses go out as a few writes; none of them should wait for an ACK.
    // Accepted connections inherit it, which saves a call per connection.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A connection is taken once its first bytes are there (HTTP and TLS
    // clients speak first): the loop is woken once per new connection, not
    // once for the handshake and again for the request.
    const int deferSeconds = ListenDeferSeconds;
    setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
    // The socket counts as writable, and takes more, only while little of
    // what it took is still unsent: a large file waits in the file rather
    // than in a send buffer that would put far more in flight than a
    // receiver takes, and goes out from the loop rather than from the
    // client's acknowledgements.
    const int lowWater = NotSentLowWaterBytes;
    setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, sizeof lowWater);
    lines.push_back({std::string(index == 0 ? "HTTP" : "HTTPS") + " listening on all interfaces, port " + std::to_string(port),
                     false, ""});
    sockaddr_storage address{};
    socklen_t length;
    if (ipv6) {
        auto* any = reinterpret_cast<sockaddr_in6*>(&address);
        any->sin6_family = AF_INET6;
        any->sin6_addr = in6addr_any;
        any->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *any;
    } else {
        auto* any = reinterpret_cast<sockaddr_in*>(&address);
        any->sin_family = AF_INET;
        any->sin_addr.s_addr = htonl(INADDR_ANY);
        any->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *any;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        lines.push_back(SocketError(errno));
        lines.push_back({"Cannot bind to server port.", true, "port " + std::to_string(port)});
        close(fd);  // left out of the wait at once
        return -1;
    }
    if (listen(fd, ListenBacklog) != 0) {
        lines.push_back(SocketError(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Until the last session ends (woken by it), the deadline passes or finishNow is set.
void WaitForNoSessions(uint64_t deadline) {
    ServerState& s = Server();
    for (uint64_t now = MillisecondCounter(); !s.finishNow.load() && now < deadline; now = MillisecondCounter()) {
        if (WaitForNoClients(static_cast<uint32_t>(std::min(deadline - now, ShutdownWaitStepMs)))) return;
    }
}

// Idle connections were closed by the shutdown request; requests in
// progress get up to limitSeconds, then every connection is cut.
void DrainSessions(const LogIDPtr& id, uint32_t limitSeconds) {
    ServerState& s = Server();
    if (ClientCount() > 0) LogTransaction(id, "Waiting for existing clients to finish");
    const uint64_t deadline = MillisecondCounter() + uint64_t(limitSeconds) * 1000;
    WaitForNoSessions(deadline);
    if (s.finishNow.load() || ClientCount() == 0) return;
    LogTransaction(id, "Cutting " + std::to_string(ClientCount()) + " connections still open after " +
                           std::to_string(limitSeconds) + " s");
    CutAllSessions();
    WaitForNoSessions(MillisecondCounter() + CutWaitMs);
}

enum class Accepted { One, None, OutOfDescriptors };

// Takes one connection waiting on a listener and begins its session.
Accepted AcceptOne(int listenSocket, bool secure, const LogID* id) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Non-blocking: a session waits for its client in its stream,
    // where the pool sees the wait, never inside a send or sendfile.
    const int flags = SOCK_CLOEXEC | SOCK_NONBLOCK;
    int client = accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &length, flags);
    if (client < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return Accepted::OutOfDescriptors;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Accepted::None;
        return Accepted::One;  // skipped silently: the next one may do
    }
    const PeerAddress address =
        PeerAddress::FromSocketAddress(reinterpret_cast<const sockaddr*>(&peer), length).value_or(PeerAddress());
    if (!NewSession(client, address, id, secure)) LogTransaction(id, "Failed to create session");
    return Accepted::One;
}

// The loops' side: what waits on a listener, up to AcceptsPerWake at a time.
struct LoopAcceptor final : ConnectionAcceptor {
    const LogID* id = nullptr;
    uint32_t Accept(int index, int listenSocket) override {
        for (int i = 0; i < AcceptsPerWake; ++i) {
            const Accepted taken = AcceptOne(listenSocket, index == 1, id);
            if (taken == Accepted::None) return 0;
            if (taken == Accepted::OutOfDescriptors) return AcceptBackoffMs;
        }
        return 0;
    }
};

// Until the cancel: the main thread accepts unless the loops do.
void AcceptLoop(const LogIDPtr& id, const int sockets[2], bool loopsAccept) {
    ServerState& s = Server();
    for (;;) {
        pollfd fds[3];
        int serverOf[3];
        nfds_t count = 0;
        for (int i = 0; i < 2; ++i) {
            if (sockets[i] < 0) continue;
            // While the loops accept, only a listener's failure is waited for here.
            fds[count] = {sockets[i], static_cast<short>(loopsAccept ? 0 : POLLIN), 0};
            serverOf[count++] = i;
        }
        fds[count] = {s.wakeFd, POLLIN, 0};
        serverOf[count++] = -1;
        int ready = poll(fds, count, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].revents == 0) continue;
            if (serverOf[k] < 0) return;  // the cancel: as if the wait reported 0
            if (fds[k].revents & (POLLERR | POLLNVAL)) return;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (serverOf[k] < 0 || !(fds[k].revents & POLLIN)) continue;
            if (AcceptOne(fds[k].fd, serverOf[k] == 1, id.get()) == Accepted::OutOfDescriptors) Sleep(AcceptBackoffMs);
        }
    }
}

}  // namespace

void BindServers() {
    ServerState& s = Server();
    const PortSettings ports = CurrentSettings()->ports;
    bool toldNoIPv6 = false;
    for (int i = 0; i < 2; ++i) {
        s.bindLines[i].clear();
        s.boundSocket[i] = -1;
        if ((ports.enable >> i) & 1)
            s.boundSocket[i] = StartServer(s.bindLines[i], i, ports.serverPort[i], ports.ipv4Only, toldNoIPv6);
    }
}

bool RunListener() {
    ServerState& s = Server();
    LogIDPtr id = CreateLogID(ServerLogID(), ListenerLabel);

    bool reporter = InstallCrashReporter();
#ifndef BX_SANITIZER_BUILD
    if (!reporter) LogTransaction(id, "Failed to load the Exceptq handler.");
#endif
    LogTransaction(id, "Getting configuration data from " + s.configFileName);

    std::string title = "[I] " + std::string(VersionText);
    if (s.configFileName.size() >= 3)
        title[1] =
            static_cast<char>(std::toupper(static_cast<unsigned char>(s.configFileName[s.configFileName.size() - 3])));
    LogTransaction(id, title);
    if (HaveScreen()) {
        UpdateStatusLine(0, title + std::string(12, ' '));
        UpdateStatusLine(NoticeColumn, StatusNotice);
    }
    LogTransaction(id, std::string("exceptq support is ") + (reporter ? "present" : "absent"));
    std::string zone = TimeZoneText();
    LogTransaction(id, "Time zone is " + (zone.empty() ? std::string("undefined, please run TZSet") : zone));
    for (const StartLine& notice : s.notices) ReportProblem(id.get(), notice);

    int sockets[2] = {-1, -1};
    bool started = false;
    bool secureUnusable = false;
    for (int i = 0; i < 2; ++i) {
        s.listenSocket[i].store(-1);
        bool enabled = (CurrentSettings()->ports.enable >> i) & 1;
        if (!enabled) {
            if (i == 0) LogTransaction(id, "HTTP disabled.");
            continue;
        }
        for (const StartLine& line : s.bindLines[i]) ReportProblem(id.get(), line);
        if (i == 1 && s.boundSocket[i] >= 0 && !CurrentTLSServer()) {
            // Without a certificate the secure server cannot serve: the
            // administrator learns it now, not from the first client.
            ReportProblem(id.get(), {"No usable certificate for the HTTPS server; ending", true, ""});
            secureUnusable = true;
        }
        sockets[i] = s.boundSocket[i];
        s.listenSocket[i].store(sockets[i]);
        started = started || sockets[i] >= 0;
    }

    if (secureUnusable) {
        for (int& socket : sockets) {
            if (socket >= 0) close(socket);
            socket = -1;
        }
        for (int i = 0; i < 2; ++i) s.listenSocket[i].store(-1);
        started = false;
    } else if (started) {
        LogTransaction(id, std::string(VersionText) + " started.");
        // The loops' accepts never block: one loop may take what woke another.
        for (int socket : sockets)
            if (socket >= 0) fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
        LoopAcceptor acceptor;
        acceptor.id = id.get();
        const bool loopsAccept = StartAccepting(sockets, 2, &acceptor);
        AcceptLoop(id, sockets, loopsAccept);
        if (loopsAccept) StopAccepting();  // no connection is accepted after the cancel
        for (int i = 0; i < 2; ++i) {
            if (sockets[i] < 0) continue;
            s.listenSocket[i].store(-1);
            if (close(sockets[i]) != 0) fprintf(stderr, "soclose: %s\n", strerror(errno));
        }
    } else if (!secureUnusable) {
        ReportProblem(id.get(), {"No server is listening; ending", true, ""});
    }

    // The listener's own request only when no request ended the loop: after
    // a Ctrl+C it would be the second one and skip the wait for sessions.
    if (!s.shutdownRequested.load()) RequestShutdown();
    if (!s.finishNow.load()) DrainSessions(id, s.drainSeconds);
    s.finishNow.store(true);
    LogTransaction(id, "Bramblex closing down");
    DiscardLogID(id);
    s.taskDone.Signal();
    return started;
}

}  // namespace bx
