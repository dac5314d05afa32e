/*
 * Listens on the loopback address and answers a line protocol from one background thread, one
 * client at a time, working on real Vellum files in the served directory. Run accepts a client,
 * Converse splits its bytes into lines, and each line gets its reply from the options' script or
 * else from Serve, sent by Answer. Traffic is recorded under a mutex so that a test can inspect it
 * while the thread runs. The destructor signals an eventfd that the thread's waits also poll,
 * joins the thread, and only then closes the descriptors.
 */
#include "setup/store/tests/fake_remote_service.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/config/hex_text.h"
#include "common/config/vellum.h"

namespace bx::setup::test {
namespace {

// Checked against all bytes not yet split into lines; going above it ends the connection. A 16 MiB
// value, the store's own limit, arrives as 32 MiB of hex digits and still fits.
constexpr size_t LineLimit = 64 * 1024 * 1024;

// The casts matter because tolower is undefined for a negative char.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// The mutex guards received, lines, events, connections and busy, which the test's thread reads
// too. The options, path, descriptors and port are set before the thread starts, and the protocol
// state belongs to that thread alone, so these need no lock.
struct FakeRemoteService::State {
    FakeRemoteOptions options;
    std::string served;
    int listenFd = -1, wakeFd = -1;
    uint16_t port = 0;
    std::thread thread;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::string received;
    std::vector<std::string> lines, events;
    int connections = 0;
    bool busy = false;

    // Protocol state of the current connection.
    bool loggedIn = false, inDirectory = false;
    std::string file, app, key;

    enum class Wait { Ready, Wake, Closed };
    // Blocks without a timeout until fd is ready, fails, or the fixture stops. The wake descriptor
    // is looked at first, so stopping wins over waiting data, and a failed poll also counts as a
    // wake. Readiness is tested before POLLHUP so that bytes sent just before a client hung up are
    // still read.
    Wait WaitFor(int fd, short events) const {
        pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        while (true) {
            int n = poll(p, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || p[1].revents) return Wait::Wake;
            if (p[0].revents & (POLLERR | POLLNVAL)) return Wait::Closed;
            if (p[0].revents & events) return Wait::Ready;
            if (p[0].revents & POLLHUP) return Wait::Closed;
        }
    }

    // False when the fixture is stopping.
    bool Pause(int milliseconds) const {
        pollfd p{wakeFd, POLLIN, 0};
        // The end is fixed once, so a poll interrupted by a signal goes on with the time left
        // instead of starting the whole delay again.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return true;
            int n = poll(&p, 1, static_cast<int>(left.count()));
            if (n > 0) return false;
        }
    }

    bool Send(int fd, std::string_view data) const {
        while (!data.empty()) {
            if (WaitFor(fd, POLLOUT) != Wait::Ready) return false;
            // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would
            // end the test process. MSG_DONTWAIT sends a full socket buffer back to WaitFor, where
            // stopping can interrupt it.
            ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    void Record(std::string_view bytes) {
        std::lock_guard guard(lock);
        received.append(bytes);
    }

    // Reads (and records) until the client goes or the fixture stops.
    void DrainUntilClosed(int fd) {
        char buffer[4096];
        while (WaitFor(fd, POLLIN) == Wait::Ready) {
            ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return;
            Record(std::string_view(buffer, static_cast<size_t>(n)));
        }
    }

    // Ends only when Send fails, that is when the client goes or the fixture stops.
    void SendEndless(int fd) const {
        const std::string chunk(4096, 'x');
        while (Send(fd, chunk)) {
        }
    }

    // Sends the reply; false when the connection ends with it.
    bool Answer(int fd, const FakeReply& reply) {
        // The reply's bytes go out first, even for an endless or silent reply. A silent one then
        // keeps the connection open and reads on without answering, which lets a test reach its
        // client's timeout.
        bool sent = Send(fd, reply.bytes);
        if (reply.endless) SendEndless(fd);
        if (reply.silent) DrainUntilClosed(fd);
        return sent && !reply.close && !reply.silent && !reply.endless;
    }

    // Whatever is not the INI name maps to the TNI file, so this relies on 'F' having let only
    // those two names into file. "Bramblex.INI" on the wire is "Bramblex.ini" on disk.
    std::string Path() const {
        std::string name = EqualsNoCase(file, "Bramblex.INI") ? "Bramblex.ini" : "Bramblex.tni";
        return served + "/" + name;
    }

    // Commands open up in stages: 'P' and 'Q' at once, 'C' and 'E' after login, 'X', 'F', 'A' and
    // 'K' once a directory is accepted, the rest once a file is selected. A letter sent too early
    // gets the refusal of the first stage not reached: 'S' right after login is told "no
    // directory".
    FakeReply Serve(std::string_view line) {
        if (line.empty()) return Minus("empty line");
        char letter = line.front();
        std::string argument(line.substr(1));
        switch (letter) {
            case 'P':
                if (argument != options.password) return {"-bad password\r\n", true};
                loggedIn = true;
                return Plus();
            case 'Q':
                return {"+bye\r\n", true};
            default:
                break;
        }
        if (!loggedIn) return Minus("log in first");
        switch (letter) {
            case 'C':
                // A refused directory also cancels one accepted earlier.
                inDirectory = argument == options.directory;
                return inDirectory ? Plus() : Minus("no such directory");
            case 'E': {
                std::lock_guard guard(lock);
                events.push_back(argument);
                return Plus();
            }
            default:
                break;
        }
        if (!inDirectory) return Minus("no directory");
        switch (letter) {
            case 'X': {
                if (!EqualsNoCase(argument, "Bramblex.INI") && !EqualsNoCase(argument, "Bramblex.TNI"))
                    return Minus("no such file");
                std::string name = EqualsNoCase(argument, "Bramblex.INI") ? "Bramblex.ini" : "Bramblex.tni";
                return std::filesystem::exists(served + "/" + name) ? Plus() : Minus("not there");
            }
            case 'F': {
                if (!EqualsNoCase(argument, "Bramblex.INI") && !EqualsNoCase(argument, "Bramblex.TNI"))
                    return Minus("no such file");
                file = argument;
                VellumHandle h = Vellum_OpenINIFile(Path());
                // Only a missing file is created; one that is there but not valid is left alone
                // and refused.
                if (Vellum_FileMissing(h)) {
                    Vellum_CloseINIFile(h);
                    h = Vellum_CreateINIFile(Path());
                }
                bool ok = Vellum_INIValid(h);
                ok = Vellum_CloseINIFile(h) && ok;
                return ok ? Plus() : Minus("file not usable");
            }
            case 'A':
                app = argument;
                return Plus();
            case 'K':
                key = argument;
                return Plus();
            default:
                break;
        }
        if (file.empty()) return Minus("no file");
        // The file is opened and closed again for each command, so nothing stays in an open handle
        // between commands.
        VellumHandle h = Vellum_OpenINIFile(Path());
        if (!Vellum_INIValid(h)) return Minus("file not usable");
        FakeReply reply = Minus("unknown command");
        switch (letter) {
            case 'S':
            case 'V': {
                // 'S' and 'V' read the same item: for the bytes 1, 2, 255 the first answers the
                // size 3, the second 0102ff.
                auto bytes = Vellum_INIGetBytes(h, app, key);
                if (!bytes) {
                    reply = Minus("not found");
                } else if (letter == 'S') {
                    reply = Plus(HexNumber(bytes->size()));
                } else {
                    reply = Plus(HexEncode(*bytes));
                }
                break;
            }
            case 'W': {
                auto bytes = HexDecode(argument);
                bool good = bytes && Vellum_INIPutBinary(h, app, key, bytes->data(), bytes->size());
                reply = good ? Plus() : Minus("bad value");
                break;
            }
            case 'D':
                // An empty key means the whole application. Since 'A' does not clear the key, a
                // client must send an empty 'K' first to delete an application.
                reply =
                    (key.empty() ? Vellum_INIDeleteApp(h, app) : Vellum_INIDeleteKey(h, app, key)) ? Plus() : Minus();
                break;
            default:
                break;
        }
        // A write counts only once the close succeeds, so a failed close replaces a good reply.
        if (!Vellum_CloseINIFile(h)) reply = Minus("not written");
        return reply;
    }

    // Login and selections start afresh here, so nothing carries over from the previous client.
    void Converse(int fd) {
        loggedIn = inDirectory = false;
        file.clear();
        app.clear();
        key.clear();
        if (!Answer(fd, options.greeting)) return;
        std::string pending;
        char buffer[4096];
        while (WaitFor(fd, POLLIN) == Wait::Ready) {
            ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return;
            std::string_view chunk(buffer, static_cast<size_t>(n));
            Record(chunk);
            pending.append(chunk);
            if (pending.size() > LineLimit) return;
            size_t end;
            // One read may hold several lines or part of one: after "Kone\r\nS\r\nV", "Kone" and
            // "S" are answered in order and "V" waits in pending for its line end.
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                {
                    std::lock_guard guard(lock);
                    // Recorded before the delay and the reply, so a client that has its answer can
                    // count on the line being in Lines().
                    lines.push_back(line);
                }
                if (options.replyDelayMs > 0 && !Pause(options.replyDelayMs)) return;
                std::optional<FakeReply> reply;
                // A script that returns nothing for a line leaves it to Serve, so a test can
                // override single commands.
                if (options.script) reply = options.script(line);
                if (!reply) reply = Serve(line);
                if (!Answer(fd, *reply)) return;
            }
        }
    }

    void Run() {
        // Further clients wait in the listen queue until the current conversation ends.
        while (WaitFor(listenFd, POLLIN) == Wait::Ready) {
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            {
                std::lock_guard guard(lock);
                ++connections;
                busy = true;
            }
            Converse(fd);
            close(fd);
            {
                std::lock_guard guard(lock);
                busy = false;
            }
            changed.notify_all();
        }
    }
};

FakeRemoteService::FakeRemoteService(FakeRemoteOptions options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = std::move(options);
    s.served = s.options.servedPath.empty() ? std::filesystem::current_path().string() : s.options.servedPath;
    s.listenFd = socket(s.options.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    s.wakeFd = eventfd(0, EFD_CLOEXEC);
    sockaddr_storage address{};
    socklen_t length;
    if (s.options.ipv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        v6->sin6_port = htons(s.options.port);
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4->sin_port = htons(s.options.port);
        length = sizeof *v4;
    }
    // With port 0 in the options the system picks a free one, and getsockname reads it back into
    // address.
    if (s.listenFd < 0 || s.wakeFd < 0 || bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(s.listenFd, 8) != 0 || getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;  // Port() stays 0 and the test fails on it
    s.port = ntohs(s.options.ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // Started last, when all that the thread reads without the lock is in place.
    s.thread = std::thread([&s] { s.Run(); });
}

// Also copes with a constructor that returned early, when there may be no thread and some
// descriptors are -1.
FakeRemoteService::~FakeRemoteService() {
    State& s = *state_;
    if (s.wakeFd >= 0) {
        uint64_t one = 1;
        // The counter is never read back, so the descriptor stays readable: the same write ends
        // the wait inside a conversation and then the one in Run.
        [[maybe_unused]] ssize_t n = write(s.wakeFd, &one, sizeof one);
    }
    // Joining before closing keeps the thread from polling a descriptor number that has been
    // closed and perhaps reused.
    if (s.thread.joinable()) s.thread.join();
    if (s.listenFd >= 0) close(s.listenFd);
    if (s.wakeFd >= 0) close(s.wakeFd);
}

uint16_t FakeRemoteService::Port() const { return state_->port; }

std::string FakeRemoteService::Received() const {
    std::lock_guard guard(state_->lock);
    return state_->received;
}

std::vector<std::string> FakeRemoteService::Lines() const {
    std::lock_guard guard(state_->lock);
    return state_->lines;
}

// Events and the connection count are kept.
void FakeRemoteService::ClearReceived() {
    std::lock_guard guard(state_->lock);
    state_->received.clear();
    state_->lines.clear();
}

std::vector<std::string> FakeRemoteService::Events() const {
    std::lock_guard guard(state_->lock);
    return state_->events;
}

int FakeRemoteService::Connections() const {
    std::lock_guard guard(state_->lock);
    return state_->connections;
}

// True at once when no conversation is running, which includes the time before a client has been
// accepted; false when the time runs out first.
bool FakeRemoteService::WaitIdle(int milliseconds) const {
    std::unique_lock guard(state_->lock);
    return state_->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return !state_->busy; });
}

}  // namespace bx::setup::test
