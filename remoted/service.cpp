/*
 * Runs the listening socket and a thread for each admitted connection. RunService creates the
 * Service, and its Run loop waits for either a new connection or a wake-up that the signal thread
 * sends through an eventfd. Accept re-reads the settings, asks for a place and starts a thread,
 * which talks to the client in Session and then gives the place back. Three separate locks guard
 * the settings snapshot, the set of running sessions and the pending wake-up bits. Listen has to
 * succeed before signals are handled or Run is called, because it creates the eventfd.
 */
#include "remoted/service.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "common/net/unique_fd.h"
#include "common/net/wait_ready.h"
#include "common/tasks/signals.h"
#include "common/tasks/tasks.h"
#include "remoted/connection_places.h"
#include "remoted/conversation.h"
#include "remoted/login_limiter.h"
#include "remoted/service_log.h"
#include "remoted/session.h"

namespace bx::remoted {
namespace {

// Connections the kernel may hold ready while Accept is busy re-reading settings or starting a
// thread.
constexpr int ListenBacklog = 64;
// After the last reply, how long a closing connection's unread input is drained,
// so that the reply is not lost to a reset.
constexpr int DrainMs = 200;

class Service {
public:
    Service(std::string settingsFile, const Settings& settings)
        : settingsFile_(std::move(settingsFile)), settings_(std::make_shared<const Settings>(settings)) {}

    bool Listen();
    void Run();
    // Called from the signal thread, like RequestReload: both just leave a bit and wake Run, which
    // does the work on its own thread.
    void RequestStop() { Wake(1); }
    void RequestReload() { Wake(2); }
    // Waits up to StopGraceMs for the sessions after cancelling them.
    void StopSessions();

private:
    void Wake(uint64_t what);
    bool Reload();
    void Accept();
    void Session(UniqueFd connection, PeerAddress address, std::string peer, std::shared_ptr<const Settings> settings);

    std::string settingsFile_;
    std::mutex settingsLock_;
    // The object behind it is not modified once published. Reload puts a new one in its place, and
    // sessions keep the old one alive through their own pointer.
    std::shared_ptr<const Settings> settings_;
    LoginLimiter limiter_;
    // A place granted by Admit must be given back by exactly one Release: at the end of Session,
    // or in Accept when no thread started.
    ConnectionPlaces places_;
    UniqueFd listen_, wake_;
    std::mutex sessionsLock_;
    std::condition_variable sessionsDone_;
    // Descriptors of the running sessions, for StopSessions to shut down. A number may be in here
    // just as long as its descriptor is open.
    std::set<int> sessions_;
    std::mutex wakeLock_;
    uint64_t pending_ = 0;  // 1 stop, 2 reload (bits)
};

// "192.0.2.1:40000", "[2001:db8::1]:40000".
std::string PeerText(const PeerAddress& address, const sockaddr_storage& peer) {
    // Accept passes a default PeerAddress when the peer's address could not be understood.
    if (address.GetFamily() == PeerAddress::Family::None) return "?";
    const in_port_t port = peer.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(peer).sin6_port
                                                      : reinterpret_cast<const sockaddr_in&>(peer).sin_port;
    return address.TextWithPort(ntohs(port));
}

// Where the service listens, as the log names it.
std::string ListenText(const Settings& s) {
    auto address = BindAddress(s.bind);
    return address ? address->TextWithPort(s.port) : s.bind + ":" + std::to_string(s.port);
}

// Takes over the descriptor, which is closed on return.
void CloseGently(UniqueFd connection) {
    const int fd = connection.Get();
    // The client sees the end of the replies at once, while its own remaining input can still be
    // read.
    shutdown(fd, SHUT_WR);
    char sink[512];
    // Fixed once for the whole drain, so a client that keeps sending small pieces cannot extend
    // it.
    const int64_t deadline = MonotonicMs() + DrainMs;
    for (;;) {
        if (MonotonicMs() >= deadline) break;
        if (WaitUntilReady(fd, Readiness::Readable, deadline) != WaitResult::Ready) break;
        if (recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
    }
}

// One "-" line and the end, without waiting on the client: the accepting
// thread must not be held up by the very connections it turns away.
void Refuse(UniqueFd connection) {
    const int fd = connection.Get();
    static constexpr char line[] = "-\r\n";
    // Sends 3 bytes, without the closing NUL. MSG_NOSIGNAL keeps a client that has already gone
    // from raising SIGPIPE, which would end the process by default.
    ssize_t sent = send(fd, line, sizeof line - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)sent;
    shutdown(fd, SHUT_WR);
    char sink[512];
    // Takes in what has already arrived, since closing with unread input can make TCP send a reset
    // that discards the line just sent.
    while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

bool Service::Listen() {
    const Settings& s = *settings_;
    const std::optional<PeerAddress> where = BindAddress(s.bind);
    if (!where) {
        LogLine("cannot listen on " + s.bind + ": " + BindError(s.bind));
        return false;
    }
    // Non-blocking, so that neither a signal's write nor Run's read can hang on it.
    wake_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    listen_.Reset(socket(where->IsIPv6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!wake_.Valid() || !listen_.Valid()) {
        LogLine(std::string("cannot create a socket: ") + strerror(errno));
        return false;
    }
    int on = 1;
    // Lets a restarted service bind its port again while old connections linger in TIME_WAIT.
    setsockopt(listen_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (where->IsIPv6()) {
        // "::" takes IPv4 clients too, whatever the system's default.
        int off = 0;
        setsockopt(listen_.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    sockaddr_storage address;
    const socklen_t length = where->ToSocketAddress(s.port, address);
    if (bind(listen_.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listen_.Get(), ListenBacklog) != 0) {
        LogLine("cannot listen on " + ListenText(s) + ": " + strerror(errno));
        return false;
    }
    return true;
}

void Service::Wake(uint64_t what) {
    {
        std::lock_guard<std::mutex> guard(wakeLock_);
        // The bit is set before the write below, so that Run finds it when it wakes. Requests
        // merge instead of queueing: a stop and a reload together give 1 | 2 = 3, and two reloads
        // are done as one.
        pending_ |= what;
    }
    uint64_t one = 1;
    ssize_t ignored = write(wake_.Get(), &one, sizeof one);
    (void)ignored;
}

// Loads into a separate object and swaps it in after all checks, so a half-edited file leaves the
// running settings alone. The listening socket is not reopened, so a changed Port or Bind needs a
// restart.
bool Service::Reload() {
    Settings fresh;
    std::string error;
    if (!LoadSettings(settingsFile_, fresh, error)) {
        LogLine("settings not re-read, the previous ones stay: " + error);
        return false;
    }
    // Also catches a file that has been removed, because LoadSettings reports that as success with
    // default settings.
    if (fresh.passwordHash.empty()) {
        LogLine("settings not re-read, the previous ones stay: " + settingsFile_ + " holds no password");
        return false;
    }
    std::lock_guard<std::mutex> guard(settingsLock_);
    settings_ = std::make_shared<const Settings>(std::move(fresh));
    return true;
}

void Service::Run() {
    // Must not be used inside the loop: a Reload there replaces settings_ and may free the object
    // this refers to.
    const Settings& s = *settings_;
    LogLine("listening on " + ListenText(s) + ", settings in " + settingsFile_);
    for (;;) {
        WaitEntry entries[2] = {{listen_.Get(), Readiness::Readable}, {wake_.Get(), Readiness::Readable}};
        if (WaitUntilAnyReady(entries, NoDeadline) != WaitResult::Ready) continue;
        // Looked at before the listening socket, so a stop is not put off by waiting connections.
        if (entries[1].result == WaitResult::Ready) {
            uint64_t count;
            // Resets the eventfd's counter to zero; otherwise the next wait would return at once.
            ssize_t ignored = read(wake_.Get(), &count, sizeof count);
            (void)ignored;
            uint64_t what;
            {
                std::lock_guard<std::mutex> guard(wakeLock_);
                // Takes and clears the bits in one step under the lock. If Wake sets a bit just
                // before this but writes after the read above, the next round wakes to 0 and does
                // nothing.
                what = pending_;
                pending_ = 0;
            }
            // A stop wins over a reload that came with it.
            if (what & 1) return;
            if ((what & 2) && Reload()) LogLine("settings re-read");
        }
        if (entries[0].result == WaitResult::Ready) Accept();
    }
}

// Runs on the thread of Run, so each step here delays the next connection.
void Service::Accept() {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    UniqueFd connection(accept4(listen_.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!connection.Valid()) {
        // Out of descriptors and the like: a short pause instead of a busy loop.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) Sleep(50);
        return;
    }
    // The result is not needed: on failure the reason has been logged, and the connection goes on
    // with the previous settings.
    Reload();
    std::shared_ptr<const Settings> settings;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        settings = settings_;
    }
    const PeerAddress address =
        PeerAddress::FromSocketAddress(reinterpret_cast<const sockaddr*>(&peer), length).value_or(PeerAddress());
    std::string text = PeerText(address, peer);
    // Uses the limit just re-read. A lowered MaxConnections thus counts from this connection on.
    Admission admission = places_.Admit(address, settings->maxConnections);
    if (admission != Admission::Admitted) {
        LogLine("connection from " + text + " refused: " + AdmissionText(admission, address));
        Refuse(std::move(connection));
        return;
    }
    const int fd = connection.Get();
    {
        std::lock_guard<std::mutex> guard(sessionsLock_);
        // Entered before the thread exists, so that Session's erase cannot run ahead of the
        // insert.
        sessions_.insert(fd);
    }
    // The session's thread owns the descriptor once it runs; until then, this one.
    bool started = CreateTask([this, fd, address, text, settings] { Session(UniqueFd(fd), address, text, settings); },
                              3, "remoted session");
    if (started) {
        // Gives up ownership without closing, as the thread's own UniqueFd closes the descriptor.
        connection.Release();
    } else {
        {
            std::lock_guard<std::mutex> guard(sessionsLock_);
            sessions_.erase(fd);
        }
        // false, as for any connection that ended before a login.
        places_.Release(address, false);
        LogLine("connection from " + text + " refused: no thread could be started");
        Refuse(std::move(connection));
    }
}

// The body of one session thread. The inner block destroys the conversation before the session is
// reported as ended, so StopSessions does not count it as done too early.
void Service::Session(UniqueFd connection, PeerAddress address, std::string peer,
                      std::shared_ptr<const Settings> settings) {
    const int fd = connection.Get();
    bool loggedIn = false;
    {
        Conversation conversation(std::move(settings), limiter_, address, peer);
        // The callback notes the login twice: for places_ at once, and in loggedIn for the Release
        // at the end.
        SessionEnd end = RunSession(fd, conversation, IdleLimit, LoginLimit, [&] {
            loggedIn = true;
            places_.LoggedIn(address);
        });
        if (end == SessionEnd::NoLoginInTime)
            LogLine("connection from " + peer + " closed: no login within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(LoginLimit).count()) + " s");
    }
    {
        // Out of the set before the descriptor is closed: its number may be reused at once.
        std::lock_guard<std::mutex> guard(sessionsLock_);
        sessions_.erase(fd);
        // From here on a waiting StopSessions may return and the process may end while this thread
        // is still closing its connection.
        if (sessions_.empty()) sessionsDone_.notify_all();
    }
    // Comes before the gentle close, so that its drain of up to 200 ms does not occupy a place.
    places_.Release(address, loggedIn);
    CloseGently(std::move(connection));
}

void Service::StopSessions() {
    std::unique_lock<std::mutex> guard(sessionsLock_);
    // Wakes threads that wait on their sockets. The lock makes the numbers reliable: Session
    // erases its own under it before closing, so none can belong to a newer connection.
    for (int fd : sessions_) shutdown(fd, SHUT_RDWR);
    // Gives the lock back while waiting, so that sessions can remove themselves. After 2000 ms it
    // returns even if some are left.
    sessionsDone_.wait_for(guard, std::chrono::milliseconds(StopGraceMs), [&] { return sessions_.empty(); });
}

}  // namespace

int RunService(const std::string& settingsFile, const Settings& settings) {
    BlockServerSignals();
    InitTasks();
    // The service object lives until the process ends: session threads that
    // are still finishing may reach it after RunService returns.
    auto* service = new Service(settingsFile, settings);
    // Comes before the signal thread, whose callbacks write to the eventfd that Listen creates.
    if (!service->Listen()) return 1;
    if (!StartSignalThread({[service] { service->RequestStop(); }, [service] { service->RequestReload(); }, {}})) {
        LogLine("cannot start the signal thread");
        return 1;
    }
    service->Run();
    LogLine("stopping");
    service->StopSessions();
    return 0;
}

}  // namespace bx::remoted
