#include "server/core/connection_loop.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/net/channel.h"
#include "common/net/wait_ready.h"

namespace bx {
namespace {

struct Waker : ParkedConnection {
    std::atomic<int> wakes{0};
    void Wake() override { ++wakes; }
    // Waits up to limitMs for the count to reach want.
    bool WaitFor(int want, int limitMs = 5000) {
        for (int i = 0; i < limitMs && wakes.load() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return wakes.load() >= want;
    }
};

struct Pair {
    int fds[2];
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~Pair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

TEST(ConnectionLoop, WakesOncePerParkingOnBytesOnCancelAndAtTheDeadline) {
    ASSERT_TRUE(StartConnectionLoop());
    Pair pair;
    Waker owner;
    bool registered = false;

    // Bytes arriving wake it, once, however many arrive.
    ASSERT_TRUE(ParkConnection(pair.fds[0], &owner, 0, registered));
    EXPECT_TRUE(registered);
    ASSERT_EQ(::write(pair.fds[1], "a", 1), 1);
    ASSERT_TRUE(owner.WaitFor(1));
    ASSERT_EQ(::write(pair.fds[1], "b", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(owner.wakes.load(), 1);

    // Parked again with the bytes still unread: woken at once.
    ASSERT_TRUE(ParkConnection(pair.fds[0], &owner, 0, registered));
    ASSERT_TRUE(owner.WaitFor(2));
    char drop[8];
    ASSERT_EQ(::read(pair.fds[0], drop, sizeof drop), 2);

    // A silent peer: the deadline wakes it, not much before its time.
    const int64_t parkedAt = MonotonicMs();
    ASSERT_TRUE(ParkConnection(pair.fds[0], &owner, parkedAt + 150, registered));
    ASSERT_TRUE(owner.WaitFor(3));
    EXPECT_GE(MonotonicMs(), parkedAt + 150);
    EXPECT_EQ(ParkedCount(), 0u);

    // A cancel (shutdown by a time-out or a stop) wakes it.
    ASSERT_TRUE(ParkConnection(pair.fds[0], &owner, 0, registered));
    EXPECT_EQ(ParkedCount(), 1u);
    CancelSocket(pair.fds[0]);
    ASSERT_TRUE(owner.WaitFor(4));
    EXPECT_EQ(ParkedCount(), 0u);
}

TEST(ConnectionLoop, ManyConnectionsEachWokenOnceAndAnUnusableSocketRefused) {
    ASSERT_TRUE(StartConnectionLoop());
    constexpr int Count = 200;
    Pair pairs[Count];
    Waker owners[Count];
    bool registered[Count] = {};
    for (int i = 0; i < Count; ++i) ASSERT_TRUE(ParkConnection(pairs[i].fds[0], &owners[i], 0, registered[i]));
    for (int i = 0; i < Count; i += 2) ASSERT_EQ(::write(pairs[i].fds[1], "x", 1), 1);
    for (int i = 0; i < Count; i += 2) ASSERT_TRUE(owners[i].WaitFor(1));
    for (int i = 1; i < Count; i += 2) EXPECT_EQ(owners[i].wakes.load(), 0);
    for (int i = 1; i < Count; i += 2) ::shutdown(pairs[i].fds[1], SHUT_WR);
    for (int i = 1; i < Count; i += 2) ASSERT_TRUE(owners[i].WaitFor(1));

    Waker nobody;
    bool never = false;
    EXPECT_FALSE(ParkConnection(-1, &nobody, 0, never));
    int closed = ::dup(pairs[0].fds[0]);
    ::close(closed);
    EXPECT_FALSE(ParkConnection(closed, &nobody, 0, never));
    EXPECT_FALSE(never);
    EXPECT_EQ(nobody.wakes.load(), 0);
}

// An owner that gathers bytes in the loop until a line is whole, and
// moves its deadline with every byte it takes.
struct LineGatherer : Waker {
    int socket;
    std::string bytes;  // the loop's alone until the wake
    int64_t stepMs;
    std::atomic<int> reads{0};
    LineGatherer(int fd, int64_t step) : socket(fd), stepMs(step) {}
    bool Readable(int64_t& deadlineMs) override {
        ++reads;
        char block[64];
        ssize_t n;
        while ((n = ::recv(socket, block, sizeof block, MSG_DONTWAIT)) > 0) bytes.append(block, size_t(n));
        if (n == 0 || bytes.find('\n') != std::string::npos) return true;
        deadlineMs = MonotonicMs() + stepMs;
        return false;
    }
};

TEST(ConnectionLoop, AnOwnerTakesBytesInTheLoopAndWaitsOnWithAMovedDeadline) {
    ASSERT_TRUE(StartConnectionLoop());
    Pair pair;
    LineGatherer owner(pair.fds[0], 300);
    bool registered = false;
    ASSERT_TRUE(ParkConnection(pair.fds[0], &owner, MonotonicMs() + 300, registered));
    // Each byte comes before the moved deadline: no wake until the line is whole.
    for (char c : std::string("GET /\n")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(::write(pair.fds[1], &c, 1), 1);
    }
    ASSERT_TRUE(owner.WaitFor(1));
    EXPECT_EQ(owner.bytes, "GET /\n");
    EXPECT_GE(owner.reads.load(), 2);
    EXPECT_EQ(ParkedCount(), 0u);

    // The deadline set by the last byte taken wakes it when nothing follows;
    // the stale earlier entries are skipped.
    owner.bytes.clear();
    ASSERT_TRUE(ParkConnection(pair.fds[0], &owner, MonotonicMs() + 100, registered));
    ASSERT_EQ(::write(pair.fds[1], "ab", 2), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(owner.wakes.load(), 1);  // the first deadline was moved on
    ASSERT_TRUE(owner.WaitFor(2));
    EXPECT_EQ(owner.bytes, "ab");
}

// An accepted connection parked from the loop that took it; notes the thread
// that reads it.
struct AcceptedClient : Waker {
    int socket = -1;
    bool registered = false;
    std::thread::id readOn;
    bool Readable(int64_t&) override {
        readOn = std::this_thread::get_id();
        return true;
    }
};

struct CountingAcceptor : ConnectionAcceptor {
    std::mutex lock;
    std::deque<AcceptedClient> clients;  // stable addresses
    std::atomic<int> accepted{0};
    std::atomic<int> parkFailures{0};
    uint32_t Accept(int index, int listenSocket) override {
        EXPECT_EQ(index, 0);
        for (;;) {
            int fd = ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return 0;
            AcceptedClient* client;
            {
                std::lock_guard<std::mutex> guard(lock);
                client = &clients.emplace_back();
            }
            client->socket = fd;
            if (!ParkConnection(fd, client, 0, client->registered)) ++parkFailures;
            ++accepted;
        }
    }
};

TEST(ConnectionLoop, LoopsAcceptABurstSpreadItAndStopWhenTold) {
    ASSERT_TRUE(StartConnectionLoop());
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 64), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    auto connectOne = [&address] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };

    CountingAcceptor acceptor;
    const int sockets[2] = {listener, -1};
    ASSERT_TRUE(StartAccepting(sockets, 2, &acceptor));
    constexpr int Count = 40;
    std::vector<int> peers;
    for (int i = 0; i < Count; ++i) peers.push_back(connectOne());
    for (int i = 0; i < 5000 && acceptor.accepted.load() < Count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(acceptor.accepted.load(), Count);
    EXPECT_EQ(acceptor.parkFailures.load(), 0);
    for (int fd : peers) ASSERT_EQ(::write(fd, "x", 1), 1);
    std::map<std::thread::id, int> perLoop;
    for (AcceptedClient& client : acceptor.clients) {
        ASSERT_TRUE(client.WaitFor(1));
        EXPECT_NE(client.readOn, std::this_thread::get_id());
        ++perLoop[client.readOn];
    }
    // A burst that one loop takes is spread over the loops, evenly but for a few.
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    if (CPU_COUNT(&cpus) > 1) {
        EXPECT_GT(perLoop.size(), 1u);
        int least = Count, most = 0;
        for (const auto& [thread, count] : perLoop) {
            least = std::min(least, count);
            most = std::max(most, count);
        }
        EXPECT_LE(most - least, 9);
    }

    // Stopped: a connection waits in the backlog, untaken, until someone else accepts.
    StopAccepting();
    peers.push_back(connectOne());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(acceptor.accepted.load(), Count);
    int late = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(late, 0);
    ::close(late);
    for (AcceptedClient& client : acceptor.clients) ::close(client.socket);
    for (int fd : peers) ::close(fd);
    ::close(listener);
}

}  // namespace
}  // namespace bx
