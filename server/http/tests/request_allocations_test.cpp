// Heap allocations of one kept-alive GET (a cached document, or a 404), counted on
// the handling thread once its buffers have grown: the hot path allocates
// nothing, neither per header line, URL or environment nor per request.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include "server/content/domains.h"
#include "server/content/mime.h"
#include "server/http/context.h"

namespace {

thread_local bool counting = false;
thread_local size_t allocations = 0;

void* Allocate(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace bx {
namespace {

namespace fs = std::filesystem;

// Nothing is allocated per request once the thread's buffers have grown.
constexpr size_t AllocationsPerRequest = 0;
constexpr int WarmRequests = 3;
// The least of several requests: a second's date text or a cache entry's
// check falls on one of them at most.
constexpr int CountedRequests = 5;

// asked: the request is read, then asked whether it can be answered
// without waiting (as the connection loop asks), then answered. path names
// the cached document, or no file (a 404, with the site's page or without).
void CountAllocations(bool asked, const std::string& path = "/a-page-with-a-longer-name.html", bool ownPage = false) {
    char pattern[] = "/tmp/bx-alloc-test-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    fs::create_directories(dir / "root");
    std::ofstream(dir / "root" / "a-page-with-a-longer-name.html", std::ios::binary) << std::string(1024, 'x');
    if (ownPage) std::ofstream(dir / "root" / "404-page.html", std::ios::binary) << std::string(512, 'y');
    // A listing of a directory changed within the second is not kept.
    fs::last_write_time(dir / "root", fs::last_write_time(dir / "root") - std::chrono::seconds(100));
    std::ofstream(dir / "MIME.cfg", std::ios::binary) << "text/html html htm shtml\n";
    auto settings = std::make_shared<ServerSettings>();
    settings->domains = MakeDomainTable({Domain{"main", {"main.test"}, (dir / "root").string(), ""}});
    settings->mime = ReadMimeTable((dir / "MIME.cfg").string()).table;
    PublishSettings(settings);

    const std::string request =
        "GET " + path + "?v=12345678 HTTP/1.1\r\nHost: main.test\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "Accept-Language: en-GB,en;q=0.7,de;q=0.3\r\nConnection: keep-alive\r\n\r\n";
    const int total = WarmRequests + CountedRequests;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    size_t answered = 0;
    std::thread client([&] {
        for (int i = 0; i < total; ++i) {
            if (::write(fds[1], request.data(), request.size()) != ssize_t(request.size())) break;
        }
        ::shutdown(fds[1], SHUT_WR);
        char block[65536];
        ssize_t n;
        while ((n = ::read(fds[1], block, sizeof block)) > 0) answered += size_t(n);
    });
    auto context = OpenHTTPContext(std::make_unique<Channel>(fds[0], false), nullptr, "[10.0.0.5]", nullptr);
    size_t least = SIZE_MAX;
    for (int i = 0; i < total; ++i) {
        bool close = true;
        allocations = 0;
        counting = i >= WarmRequests;
        bool handled;
        if (asked) {
            const RequestStage stage = ReadRequest(*context);
            const bool unwaited = AnswerWithoutWaiting(*context);
            handled = AnswerRequest(*context, stage, close);
            counting = false;
            // The first one reads the document into the cache.
            if (i > 0) {
                ASSERT_TRUE(unwaited);
            }
        } else {
            handled = HandleRequest(*context, close);
            counting = false;
        }
        ASSERT_TRUE(handled);
        ASSERT_FALSE(close);
        if (i >= WarmRequests) least = std::min(least, allocations);
    }
    CloseHTTPContext(context);
    client.join();
    ::close(fds[1]);
    EXPECT_GT(answered, size_t(total) * (path == "/missing.html" ? (ownPage ? 512 : 15) : 1024));
    EXPECT_LE(least, AllocationsPerRequest);
    PublishSettings(std::make_shared<const ServerSettings>());
    fs::remove_all(dir);
}

TEST(RequestAllocations, CachedDocumentKeptAlive) { CountAllocations(false); }

TEST(RequestAllocations, CachedDocumentAnsweredWithoutWaiting) { CountAllocations(true); }

TEST(RequestAllocations, NotFoundAnsweredWithoutWaiting) { CountAllocations(true, "/missing.html"); }

TEST(RequestAllocations, OwnNotFoundPageAnsweredWithoutWaiting) { CountAllocations(true, "/missing.html", true); }

}  // namespace
}  // namespace bx
