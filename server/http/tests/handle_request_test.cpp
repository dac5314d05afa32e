// HandleRequest over a socketpair against a domain in a temporary directory:
// the response bytes are checked exactly.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/time/datetime.h"
#include "server/content/domains.h"
#include "server/content/mime.h"
#include "server/http/common_log.h"
#include "server/http/context.h"
#include "server/http/head_scan.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

// Runs HandleRequest against a real directory tree and compares whole responses byte for byte.
// SetUp builds two document roots, publishes settings that name them and stops the clock; Run
// feeds raw request bytes through a socketpair and gathers the answers; OKHead and LastModified
// build the expected text. Settings and test clock are shared by the whole process, so TearDown
// puts both back, and a test that needs other settings has to publish them before it calls Run.
class HandleRequestTest : public ::testing::Test {
protected:
    fs::path dir;
    MimeTablePtr mime;
    bool secureSession = false;  // Run's connection came on the secure server

    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/bx-http-test-XXXXXX";
        dir = ::mkdtemp(pattern);
        fs::create_directories(dir / "root" / "docs");
        fs::create_directories(dir / "other");
        Write("root/a.html", "<p>hello</p>");
        Write("root/index.html", "index");
        Write("root/data.xyz", "raw");
        Write("other/only.html", "other domain");
        std::string big(200000, 'b');
        // Every seventh byte is a changing capital, for example A at 0, H at 7, O at 14 and C at
        // 28, so that lost or shifted data shows up in the comparison as well as a wrong length.
        for (size_t i = 0; i < big.size(); i += 7) big[i] = char('A' + i % 26);
        Write("root/big.bin", big);
        Write("MIME.cfg", "text/html html htm shtml\ntext/plain txt\napplication/octet-stream bin\n");
        // Read before SetDomains, which puts this table into the settings it publishes. It has no
        // entry for xyz, which the test of unknown extensions relies on.
        mime = ReadMimeTable((dir / "MIME.cfg").string()).table;
        SetDomains(false);
        // With the clock standing still, the Date text built for an expected head equals the one
        // in the response, although the two are made at different moments.
        SetTestClock(DateTime{2026, 12, 14, 9, 5, 3, 0, 0, false});
    }
    void TearDown() override {
        SetTestClock(std::nullopt);
        // Empty settings replace the published ones before the directory they name is removed.
        PublishSettings(std::make_shared<const ServerSettings>());
        fs::remove_all(dir);
    }
    void Write(const std::string& relative, const std::string& content) {
        std::ofstream(dir / relative, std::ios::binary) << content;
    }
    // Publishes a fresh settings object, so anything a test had changed in the earlier one is
    // gone. Without catchAll a request has to name main.test or a host matching "other.*"; with
    // it, "*" also sends every remaining host, even an empty one, to main.
    void SetDomains(bool catchAll) {
        Domain main{"main", {"main.test"}, (dir / "root").string(), (dir / "root" / "cgi-bin").string()};
        Domain other{"other", {"other.*"}, (dir / "other").string(), (dir / "other" / "cgi-bin").string()};
        if (catchAll) main.names.push_back("*");
        auto settings = std::make_shared<ServerSettings>();
        settings->domains = MakeDomainTable({main, other});
        settings->mime = mime;
        PublishSettings(settings);
    }
    // Takes the text from the URL translation itself, so an expected head needs no date formatting
    // of its own. It looks under "root" only; files of the other domain can't be asked for here.
    std::string LastModified(const std::string& relative) {
        Domain d{"x", {}, (dir / "root").string(), ""};
        std::string path = "/" + relative;
        Translation t;
        EXPECT_TRUE(TranslateURL(&d, path, t));
        return t.lastModified;
    }

    // results and closeFlags hold one entry per HandleRequest call, in order. The environment,
    // path and host are those left in the context after the last call.
    struct Exchange {
        std::string response;
        std::vector<bool> results, closeFlags;
        std::vector<std::string> environment;
        std::string path, host;
    };
    // Sends the input, runs HandleRequest `requests` times, returns what came back.
    Exchange Run(const std::string& input, int requests) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        Exchange out;
        // The client needs its own thread: a socketpair buffers a limited amount, so with one
        // thread a large response could block the server's write while nobody reads.
        std::thread client([&] {
            size_t off = 0;
            while (off < input.size()) {
                // A write may take part of the data, so the loop goes on from where it stopped. A
                // failed write ends it, and the answers that did come are still read.
                ssize_t n = ::write(fds[1], input.data() + off, input.size() - off);
                if (n <= 0) break;
                off += size_t(n);
            }
            ::shutdown(fds[1], SHUT_WR);
            char block[65536];
            ssize_t n;
            while ((n = ::read(fds[1], block, sizeof block)) > 0) out.response.append(block, size_t(n));
        });
        auto context = OpenHTTPContext(std::make_unique<Channel>(fds[0], false), nullptr, "[10.0.0.5]", nullptr);
        context->secure = secureSession;
        // The count is fixed and a set close flag does not stop the loop, so a test can see what a
        // second call does on a connection that was due to close.
        for (int i = 0; i < requests; ++i) {
            bool close = false;
            out.results.push_back(HandleRequest(*context, close));
            out.closeFlags.push_back(close);
        }
        // These values belong to the context and have to be copied before it is closed.
        out.environment = RequestEnvironment(context->clientName, context->variables).Entries();
        out.path = context->path;
        out.host = context->host;
        // Closing comes before the join: the client reads until end of file, so it would wait
        // forever if the server's end stayed open. The response text is complete only after the
        // join.
        CloseHTTPContext(context);
        client.join();
        ::close(fds[1]);
        return out;
    }
    // The head of a successful answer, nine lines with the empty one. An empty type or
    // lastModified leaves its line out. The length is only announced here; the caller appends the
    // body, or nothing for HEAD.
    std::string OKHead(const std::string& type, const std::string& lastModified, size_t length, bool close = false) {
        std::string h = "HTTP/1.1 200 Document follows\r\nServer: Bramblex/2.0\r\nDate: " + HTTPDateNow() +
                        "\r\nAccept-Ranges: none\r\nConnection: " + (close ? "close" : "keep-alive") + "\r\n";
        if (!type.empty()) h += "Content-Type: " + type + "\r\n";
        if (!lastModified.empty()) h += "Last-Modified: " + lastModified + "\r\n";
        return h + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    }
};

TEST_F(HandleRequestTest, GetFileExactBytesAndEnvironmentOrder) {
    auto x = Run("GET /a.html HTTP/1.1\r\nHost: main.test\r\nUser-Agent: t\r\n\r\n", 1);
    EXPECT_EQ(x.response, OKHead("text/html", LastModified("a.html"), 12) + "<p>hello</p>");
    // REMOTE_HOST comes first and REQUEST_METHOD last. The language is "en" although the request
    // has no Accept-Language line, and neither Host nor User-Agent leaves an entry.
    EXPECT_EQ(x.environment,
              (std::vector<std::string>{"REMOTE_HOST=[10.0.0.5]", "HTTP_ACCEPT_LANGUAGE=en", "REQUEST_METHOD=GET"}));
    EXPECT_TRUE(x.results[0]);
    EXPECT_FALSE(x.closeFlags[0]);
}

TEST_F(HandleRequestTest, HeadSendsHeaderOnly) {
    auto x = Run("HEAD /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n", 1);
    // The 12 bytes of the body are still announced, but nothing may follow the empty line.
    EXPECT_EQ(x.response, OKHead("text/html", LastModified("a.html"), 12));
}

TEST_F(HandleRequestTest, Http10ClosesUnlessItAskedForKeepAlive) {
    auto x = Run("HEAD /a.html HTTP/1.0\r\nHost: main.test\r\n\r\n", 1);
    EXPECT_EQ(x.response, OKHead("text/html", LastModified("a.html"), 12, true));
    EXPECT_TRUE(x.closeFlags[0]);
    // The value is matched whatever its case: "Keep-Alive" here and "keep-alive" in a later test
    // both leave the connection open.
    x = Run("HEAD /a.html HTTP/1.0\r\nHost: main.test\r\nConnection: Keep-Alive\r\n\r\n", 1);
    EXPECT_EQ(x.response, OKHead("text/html", LastModified("a.html"), 12));
    EXPECT_FALSE(x.closeFlags[0]);
}

TEST_F(HandleRequestTest, UnknownExtensionHasNoContentType) {
    auto x = Run("GET /data.xyz HTTP/1.1\r\nHost: main.test\r\n\r\n", 1);
    EXPECT_EQ(x.response, OKHead("", LastModified("data.xyz"), 3) + "raw");
}

TEST_F(HandleRequestTest, LargeFileArrivesWhole) {
    auto x = Run("GET /big.bin HTTP/1.1\r\nHost: main.test\r\n\r\n", 1);
    // The expected body is read back from the disk, so both its bytes and the announced length
    // come from the file that was served.
    std::ifstream f(dir / "root" / "big.bin", std::ios::binary);
    std::string big((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(x.response, OKHead("application/octet-stream", LastModified("big.bin"), big.size()) + big);
}

TEST_F(HandleRequestTest, DefaultDocumentAndDirectory) {
    // Both requests arrive in one piece, so bytes read beyond the first head have to be kept for
    // the second call. "/docs" is an empty directory and is answered with a length of 0.
    auto x = Run("GET / HTTP/1.1\r\nHost: main.test\r\n\r\nGET /docs HTTP/1.1\r\nHost: main.test\r\n\r\n", 2);
    std::string first = OKHead("text/html", LastModified("index.html"), 5) + "index";
    ASSERT_GE(x.response.size(), first.size());
    EXPECT_EQ(x.response.substr(0, first.size()), first);
    // The search starts behind the first answer, so the line can only come from the second one.
    EXPECT_NE(x.response.find("Content-Length: 0\r\n\r\n", first.size()), std::string::npos);
}

TEST_F(HandleRequestTest, NotModifiedIsExactlyTwoLines) {
    // The server's own Last-Modified text is sent back, which counts as not modified. The answer
    // has no Date, Connection or length, just the status line and the empty line.
    auto x =
        Run("GET /a.html HTTP/1.1\r\nHost: main.test\r\nIf-Modified-Since: " + LastModified("a.html") + "\r\n\r\n", 1);
    EXPECT_EQ(x.response, "HTTP/1.1 304 Not Modified\r\n\r\n");
}

TEST_F(HandleRequestTest, OlderIfModifiedSinceGetsFile) {
    auto x =
        Run("GET /a.html HTTP/1.1\r\nHost: main.test\r\nIf-Modified-Since: Mon, 01 Jan 1990 00:00:00 GMT\r\n\r\n", 1);
    EXPECT_EQ(x.response.substr(0, 30), "HTTP/1.1 200 Document follows\r");
}

TEST_F(HandleRequestTest, BuiltInNotFound) {
    auto x = Run(
        "GET /missing.html HTTP/1.1\r\nHost: main.test\r\n\r\nHEAD /missing HTTP/1.1\r\nHost: main.test\r\n\r\n", 2);
    std::string head = "HTTP/1.1 404 Not Found\r\nDate: " + HTTPDateNow() +
                       "\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n\r\n";
    // The built-in body is 15 bytes, 13 of text and the line end. HEAD gets the same head,
    // announced length included, without the body.
    EXPECT_EQ(x.response, head + "404 Not Found\r\n" + head);
}

TEST_F(HandleRequestTest, CustomNotFoundPage) {
    // The page is found by its name, which fits "/404*.html", and is sent with the 404 status and
    // its own 13 bytes.
    Write("root/404page.html", "<h1>gone</h1>");
    auto x = Run("GET /nothing HTTP/1.1\r\nHost: main.test\r\n\r\n", 1);
    EXPECT_EQ(x.response, "HTTP/1.1 404 Not Found\r\nDate: " + HTTPDateNow() +
                              "\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n<h1>gone</h1>");
}

TEST_F(HandleRequestTest, MalformedLineAnswered400AndHeadersBecomeRequests) {
    // "GET /" has no version; "Host: main.test" then is a request line of its own.
    auto x = Run("GET /\r\nHost: main.test\r\n\r\n", 2);
    EXPECT_EQ(
        x.response,
        "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\nHTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(x.results[0]);
    // A malformed request line leaves the connection open, unlike a refused header section, after
    // which it closes. That is why the Host line gets an answer of its own.
    EXPECT_FALSE(x.closeFlags[0]);
}

TEST_F(HandleRequestTest, BadPercentEscapesAnswered400) {
    // One escape with letters that are not hex digits, one cut short at the end of the URL, and
    // one that decodes to a NUL.
    for (const char* url : {"/a%zz", "/a%2", "/a%00.html"}) {
        SCOPED_TRACE(url);
        auto x = Run(std::string("GET ") + url + " HTTP/1.1\r\nHost: main.test\r\n\r\n", 1);
        EXPECT_EQ(x.response, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    }
}

TEST_F(HandleRequestTest, MethodsAreCaseSensitive) {
    // The DELETE has no Host line and still gets 501, so the method is judged before the host;
    // otherwise the answer would be the 400 for an invalid host.
    auto x = Run("get / HTTP/1.1\r\nHost: main.test\r\n\r\nDELETE / HTTP/1.1\r\n\r\n", 2);
    EXPECT_EQ(x.response,
              "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\n\r\nHTTP/1.1 501 Not "
              "Implemented\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(HandleRequestTest, UnknownHostIsInvalid) {
    auto x = Run("GET / HTTP/1.1\r\nHost: nowhere\r\n\r\nGET / HTTP/1.1\r\n\r\n", 2);
    EXPECT_EQ(x.response,
              "HTTP/1.1 400 Invalid Host specification\r\nContent-Length: 0\r\n\r\n"
              "HTTP/1.1 400 Invalid Host specification\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(HandleRequestTest, EmptyHostServedByCatchAllDomain) {
    // Without the "*" name a request that gives no host is refused, as the test before this one
    // shows.
    SetDomains(true);
    auto x = Run("GET /a.html HTTP/1.1\r\n\r\n", 1);
    EXPECT_EQ(x.response, OKHead("text/html", LastModified("a.html"), 12) + "<p>hello</p>");
}

TEST_F(HandleRequestTest, VirtualDomainByHostAndAbsoluteURL) {
    auto x =
        Run("GET /only.html HTTP/1.1\r\nHost: other.example\r\n\r\n"
            "GET http://other.x/only.html HTTP/1.1\r\nHost: main.test\r\n\r\n",
            2);
    // Nine head lines for each of the two answers; the body "other domain" has no line end, so any
    // extra header would change the count.
    EXPECT_EQ(std::count(x.response.begin(), x.response.end(), '\n'), 2 * 9);
    EXPECT_NE(x.response.find("other domain"), std::string::npos);
    // The last body starts 12 bytes before the end, its own length, so the second answer carries
    // the page too.
    EXPECT_EQ(x.response.rfind("other domain"), x.response.size() - 12);
    // The host in an absolute URL wins over the Host line, which named main.test.
    EXPECT_EQ(x.host, "other.x");
}

TEST_F(HandleRequestTest, TwoHostLinesAreRefusedAndConnectionCloseSetsFlag) {
    // Two Host lines are refused even though their values are equal, and their names count as the
    // same whatever the case.
    auto x = Run("GET /a.html HTTP/1.1\r\nhost: main.test\r\nHOST: main.test\r\n\r\n", 1);
    EXPECT_TRUE(x.closeFlags[0]);
    EXPECT_EQ(x.response.substr(0, 24), "HTTP/1.1 400 Bad Request");
    x = Run("GET /a.html HTTP/1.1\r\nhost: main.test\r\nConnection: Close\r\n\r\n", 1);
    EXPECT_EQ(x.host, "main.test");
    EXPECT_TRUE(x.closeFlags[0]);
    EXPECT_EQ(x.response, OKHead("text/html", LastModified("a.html"), 12, true) + "<p>hello</p>");
}

TEST_F(HandleRequestTest, KeepAliveValueLeavesConnectionOpen) {
    auto x = Run("GET /a.html HTTP/1.1\r\nHost: main.test\r\nConnection: keep-alive\r\n\r\n", 1);
    EXPECT_FALSE(x.closeFlags[0]);
}

TEST_F(HandleRequestTest, HeaderValuesIntoEnvironment) {
    auto x =
        Run("DELETE /x HTTP/1.1\r\nContent-Length:\t 0 \r\nContent-Type: a\r\nContent-Type: b\r\n"
            "Accept-Language: de\r\nAccept-Language: fr\r\n\r\n",
            1);
    // Blanks and tabs around a value are dropped. Of repeated lines the first Content-Type is kept
    // but the last Accept-Language, so "a" and "fr" remain.
    EXPECT_EQ(x.environment,
              (std::vector<std::string>{"REMOTE_HOST=[10.0.0.5]", "CONTENT_LENGTH=0", "CONTENT_TYPE=a",
                                        "HTTP_ACCEPT_LANGUAGE=fr", "REQUEST_METHOD=DELETE"}));
}

TEST_F(HandleRequestTest, EnvironmentFollowsTheLinesOfTheLastRequestOnly) {
    struct Case {
        const char* name;
        std::string input;
        int requests;
        std::vector<std::string> environment;
    };
    // The value alone is as long as the whole block, so together with its name it can't fit.
    const std::string longType(EnvironmentCapacity, 't');
    // The first case shows that entries follow the order of the request's lines, and that two
    // equal Content-Length lines give one entry. The second sends two requests on one connection,
    // where the first one's type, length and language must not show up in the second one's block.
    const Case cases[] = {
        {"type before length",
         "DELETE /x HTTP/1.1\r\nContent-Type: a\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n", 1,
         {"REMOTE_HOST=[10.0.0.5]", "CONTENT_TYPE=a", "CONTENT_LENGTH=0", "HTTP_ACCEPT_LANGUAGE=en",
          "REQUEST_METHOD=DELETE"}},
        {"nothing kept from the request before",
         "DELETE /x HTTP/1.1\r\nContent-Type: a\r\nContent-Length: 0\r\nAccept-Language: de\r\n\r\n"
         "GET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n",
         2, {"REMOTE_HOST=[10.0.0.5]", "HTTP_ACCEPT_LANGUAGE=en", "REQUEST_METHOD=GET"}},
        {"a type too long for the block is left out, the rest kept",
         "DELETE /x HTTP/1.1\r\nContent-Type: " + longType + "\r\nAccept-Language: fr\r\n\r\n", 1,
         {"REMOTE_HOST=[10.0.0.5]", "HTTP_ACCEPT_LANGUAGE=fr", "REQUEST_METHOD=DELETE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.input, c.requests).environment, c.environment);
    }
}

TEST_F(HandleRequestTest, HeaderSectionsReadTwoWaysAreRefusedAndClosed) {
    struct Case {
        const char* name;
        std::string headers;
        std::string status;
    };
    // Each entry is put behind a valid Host line, so "two hosts" adds just one more. The NUL case
    // gives its length, 10, because a plain literal would end at the NUL. 4294967296 is one more
    // than the largest 32-bit value.
    const Case cases[] = {
        {"length with letters", "Content-Length: 12abc\r\n", "400 Bad Request"},
        {"length with a sign", "Content-Length: +5\r\n", "400 Bad Request"},
        {"empty length", "Content-Length:\r\n", "400 Bad Request"},
        {"length list", "Content-Length: 5, 5\r\n", "400 Bad Request"},
        {"bare CR joins two lines", "Foo: a\rContent-Length: 5\r\n", "400 Bad Request"},
        {"NUL in a line", std::string("Foo: a\0b\r\n", 10), "400 Bad Request"},
        {"two hosts", "Host: main.test\r\n", "400 Bad Request"},
        {"line too long to keep", "X-Pad: " + std::string(9000, '0') + "\r\n", "431 Request Header Fields Too Large"},
        {"length past 32 bits", "Content-Length: 4294967296\r\n", "413 Content Too Large"},
        {"length past 64 bits", "Content-Length: 99999999999999999999999\r\n", "413 Content Too Large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Five bytes of body are followed directly by a complete GET. If the server went on
        // reading after refusing the head, that GET could be taken for a request and a.html would
        // be sent.
        auto x = Run("POST /a.html HTTP/1.1\r\nHost: main.test\r\n" + c.headers +
                         "\r\nhelloGET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n",
                     2);
        // The 9 is the length of "HTTP/1.1 ", so the comparison ends exactly with the status text.
        EXPECT_EQ(x.response.substr(0, 9 + c.status.size()), "HTTP/1.1 " + c.status);
        EXPECT_TRUE(x.closeFlags[0]);
        EXPECT_EQ(x.response.find("<p>hello</p>"), std::string::npos);
    }
}

TEST_F(HandleRequestTest, LongLinesThatFitAreKept) {
    // A cookie of a few kilobytes is common; the line is read whole, not cut.
    auto x = Run("GET /a.html HTTP/1.1\r\nHost: main.test\r\nCookie: " + std::string(8000, 'c') + "\r\n\r\n", 1);
    EXPECT_EQ(x.response, OKHead("text/html", LastModified("a.html"), 12) + "<p>hello</p>");
}

TEST_F(HandleRequestTest, EmptyLinesBeforeRequestAreSkipped) {
    auto x = Run("\r\n\r\nGET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n", 1);
    EXPECT_EQ(x.response, OKHead("text/html", LastModified("a.html"), 12) + "<p>hello</p>");
}

TEST_F(HandleRequestTest, ConnectionEndsWhileSkippingEmptyLines) {
    auto x = Run("\r\n\r\n", 1);
    // Bytes did arrive, so the call returns true, yet there is no request to answer: nothing is
    // sent and the connection closes. With no input at all, as in the next test, it returns false.
    EXPECT_TRUE(x.results[0]);
    EXPECT_TRUE(x.closeFlags[0]);
    EXPECT_EQ(x.response, "");
}

TEST_F(HandleRequestTest, NoRequestLineReturnsFalse) {
    auto x = Run("", 1);
    EXPECT_FALSE(x.results[0]);
    EXPECT_TRUE(x.closeFlags[0]);
}

TEST_F(HandleRequestTest, HostTooLongToKeepIsRefused) {
    auto x = Run("GET /a.html HTTP/1.1\r\nHost: " + std::string(2000, 'h') +
                     "\r\n\r\nGET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n",
                 2);
    // A host of 2000 characters fits the line limit, so the answer is a plain 400 and not the 431
    // given to a line of 9000.
    EXPECT_EQ(x.response.substr(0, 24), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(x.closeFlags[0]);
}

TEST_F(HandleRequestTest, TraversalNeverLeavesTheRoot) {
    // The file lies beside "root", one level up, so a single step out of the document root would
    // reach it.
    Write("secret.txt", "secret");
    // The step up is written plainly, with both dots or one of them encoded, with an encoded
    // slash, with a backslash, and inside an absolute URL.
    for (const char* url : {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E./secret.txt", "/..%2fsecret.txt",
                            "/..\\secret.txt", "http://main.test/../secret.txt"}) {
        SCOPED_TRACE(url);
        auto x = Run(std::string("GET ") + url + " HTTP/1.1\r\nHost: main.test\r\n\r\n", 1);
        EXPECT_EQ(x.response.find("secret\r"), std::string::npos);
        EXPECT_EQ(x.response.substr(0, 22), "HTTP/1.1 404 Not Found");
    }
}

// The line goes to the common log that the request's settings name.
TEST_F(HandleRequestTest, CommonLogLine) {
    // Published settings are const, so a changed copy is published instead; copying keeps the
    // domains and the MIME table.
    auto settings = std::make_shared<ServerSettings>(*CurrentSettings());
    settings->commonLog = {true, (dir / "common.log").string()};
    PublishSettings(settings);
    Run("GET /big.bin HTTP/1.1\r\nHost: main.test\r\n\r\n", 1);
    std::ifstream in(dir / "common.log", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The logged size counts body bytes only: 200000 is the length of big.bin without its header.
    EXPECT_NE(text.find("\"GET /big.bin HTTP/1.1\" 200 200000\r\n"), std::string::npos) << text;
}

// The domain "main" asks for the secure server, which listens on 8443.
class RedirectTest : public HandleRequestTest {
protected:
    void SetUp() override {
        // The base has to run first: it makes the directory and publishes the settings that are
        // copied below.
        HandleRequestTest::SetUp();
        fs::create_directories(dir / "root" / ".well-known" / "acme-challenge");
        Write("root/.well-known/acme-challenge/tok3n", "key-authorization");
        auto settings = std::make_shared<ServerSettings>(*CurrentSettings());
        // Host patterns see the port a client gives: the second one takes it.
        Domain main{"main", {"main.test", "main.test:*"}, (dir / "root").string(), ""};
        main.redirectToHTTPS = true;
        settings->domains = MakeDomainTable({main});
        settings->ports.serverPort[1] = 8443;
        // With 3 redirects are given; a later test sets 1 and gets the file instead.
        settings->ports.enable = 3;
        settings->commonLog = {true, (dir / "common.log").string()};
        PublishSettings(settings);
    }
    // The link is put in twice as it stands, so the caller passes it already escaped for HTML.
    static std::string Body(const std::string& status, const std::string& link) {
        return "<html><head><title>" + status + "</title></head><body><p>" + status + ": <a href=\"" + link + "\">" +
               link + "</a></p></body></html>\r\n";
    }
    // The head of a redirect has no Server, Accept-Ranges or Connection line, unlike the one from
    // OKHead.
    static std::string Head(const std::string& status, const std::string& location, size_t length) {
        return "HTTP/1.1 " + status + "\r\nDate: " + HTTPDateNow() + "\r\nLocation: " + location +
               "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    }
    std::string CommonLogText() {
        std::ifstream in(dir / "common.log", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(RedirectTest, GetAndHeadGet301WithTheSameHead) {
    auto x =
        Run("GET /docs/a.html?x=1&y=2 HTTP/1.1\r\nHost: main.test:8080\r\n\r\n"
            "HEAD /docs/a.html?x=1&y=2 HTTP/1.1\r\nHost: main.test:8080\r\n\r\n",
            2);
    // Port 8080 from the Host line is replaced by the secure server's 8443, and path and query are
    // kept. The Location has the plain "&", while the link in the page needs "&amp;", which also
    // counts in the announced length.
    const std::string location = "https://main.test:8443/docs/a.html?x=1&y=2";
    const std::string body = Body("301 Moved Permanently", "https://main.test:8443/docs/a.html?x=1&amp;y=2");
    const std::string head = Head("301 Moved Permanently", location, body.size());
    EXPECT_EQ(x.response, head + body + head);
    EXPECT_EQ(x.closeFlags, (std::vector<bool>{false, false}));
    const std::string log = CommonLogText();
    EXPECT_NE(log.find("\"GET /docs/a.html?x=1&y=2 HTTP/1.1\" 301 " + std::to_string(body.size()) + "\r\n"),
              std::string::npos)
        << log;
    // HEAD is logged with 0 although its head announces the length of the page.
    EXPECT_NE(log.find("\"HEAD /docs/a.html?x=1&y=2 HTTP/1.1\" 301 0\r\n"), std::string::npos) << log;
}

// A POST keeps its method and body through a 308; the body it sent is
// skipped and the connection goes on.
TEST_F(RedirectTest, PostGets308AndItsBodyIsSkipped) {
    // The body ends without a line break right before the next GET, so skipping one byte too few
    // or too many would spoil that request line.
    auto x =
        Run("POST /form HTTP/1.1\r\nHost: main.test\r\nContent-Length: 5\r\n\r\nabcde"
            "GET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n",
            2);
    const std::string body = Body("308 Permanent Redirect", "https://main.test:8443/form");
    const std::string second = Body("301 Moved Permanently", "https://main.test:8443/a.html");
    EXPECT_EQ(x.response, Head("308 Permanent Redirect", "https://main.test:8443/form", body.size()) + body +
                              Head("301 Moved Permanently", "https://main.test:8443/a.html", second.size()) + second);
    EXPECT_EQ(x.closeFlags, (std::vector<bool>{false, false}));
}

TEST_F(RedirectTest, ChallengeServedAndOtherRequestsAsToday) {
    auto x = Run("GET /.well-known/acme-challenge/tok3n HTTP/1.1\r\nHost: main.test\r\n\r\n", 1);
    // The challenge is served over the plain connection in spite of the redirect. Its name has no
    // extension, hence no Content-Type; 17 is the length of its text.
    EXPECT_EQ(x.response, OKHead("", LastModified(".well-known/acme-challenge/tok3n"), 17) + "key-authorization");
    // No usable host: a 400 as before, never a Location made of it.
    x = Run("GET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\nGET /a.html HTTP/1.1\r\n\r\n", 2);
    // The first answer is a redirect page; the 9 steps over its closing "</html>" and line end to
    // where the second answer starts.
    EXPECT_EQ(x.response.substr(x.response.find("</html>\r\n") + 9),
              "HTTP/1.1 400 Invalid Host specification\r\nContent-Length: 0\r\n\r\n");
    // Methods that are not implemented stay so.
    x = Run("DELETE /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n", 1);
    EXPECT_EQ(x.response, "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(RedirectTest, NeverOnTheSecureServer) {
    // Run copies this into the context, so only the connection differs from the redirected cases;
    // the settings are the same.
    secureSession = true;
    auto x = Run("GET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n", 1);
    EXPECT_EQ(x.response, OKHead("text/html", LastModified("a.html"), 12) + "<p>hello</p>");
}

TEST_F(RedirectTest, IgnoredWhileTheSecureServerIsDisabled) {
    auto settings = std::make_shared<ServerSettings>(*CurrentSettings());
    settings->ports.enable = 1;
    PublishSettings(settings);
    auto x = Run("GET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n", 1);
    EXPECT_EQ(x.response, OKHead("text/html", LastModified("a.html"), 12) + "<p>hello</p>");
}

// The connection loop answers a redirect itself: it needs no file and no thread.
TEST_F(RedirectTest, AnsweredWithoutWaiting) {
    auto input = std::make_unique<MemoryStream>("GET /big.bin HTTP/1.1\r\nHost: main.test\r\n\r\n");
    auto context = OpenHTTPContext(std::make_unique<Channel>(std::move(input)), nullptr, "[10.0.0.5]", nullptr);
    // The head has to be read completely before AnswerWithoutWaiting is asked; any other stage
    // ends the test here.
    ASSERT_EQ(ReadRequest(*context), RequestStage::Read);
    // Served as a file, big.bin would have to be opened; the redirect needs only the request and
    // the settings.
    EXPECT_TRUE(AnswerWithoutWaiting(*context));
    CloseHTTPContext(context);
    // The challenge's file is not in the cache yet: that one needs a thread.
    input = std::make_unique<MemoryStream>("GET /.well-known/acme-challenge/tok3n HTTP/1.1\r\nHost: main.test\r\n\r\n");
    context = OpenHTTPContext(std::make_unique<Channel>(std::move(input)), nullptr, "[10.0.0.5]", nullptr);
    ASSERT_EQ(ReadRequest(*context), RequestStage::Read);
    EXPECT_FALSE(AnswerWithoutWaiting(*context));
    CloseHTTPContext(context);
}

}  // namespace
}  // namespace bx

namespace bx {
namespace {

// Memory input that tells whether the reader wanted a byte past it.
class WatchedInput : public MemoryStream {
public:
    explicit WatchedInput(const std::string& input) : MemoryStream(input), left_(input.size()) {}
    // Sets the flag only when a read starts with nothing left. A read that takes the last bytes
    // does not count: with 10 bytes, a call for 4096 returns 10 and the flag stays false until the
    // next call.
    long Read(void* buffer, size_t count) override {
        if (left_ == 0) wantedMore = true;
        long n = MemoryStream::Read(buffer, count);
        // End of input or an error must not change the count; a negative result cast to size_t
        // would make it wrap.
        left_ -= static_cast<size_t>(n > 0 ? n : 0);
        return n;
    }
    bool wantedMore = false;

private:
    size_t left_;
};

// The loop hands a head over once the scan calls it complete: for every
// prefix of every head, that must be exactly when the reader can read its
// head from those bytes without waiting for more.
TEST_F(HandleRequestTest, HeadScanCompleteExactlyWhenTheReaderNeedsNoMoreBytes) {
    using namespace std::string_literals;
    // The heads mix complete requests with ones refused early, where reading stops before the last
    // byte. "GET /a.html" and its line end are 13 bytes, and from there on both sides must say
    // complete. Literals holding a NUL carry the s suffix, since a conversion from a plain literal
    // would stop at it.
    const std::string heads[] = {
        "GET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n",
        "GET /a.html HTTP/1.0\n\n",
        "GET /a.html HTTP/1.1\r\nHost: main.test\n\r\n",
        "\r\n\r\nGET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n",  // blank lines before the request
        "GET /a.html\r\nHost: main.test\r\n\r\n",                      // one space: refused on its line
        "NOSPACES\r\n",
        "GET /a.html HTTP/1.1\r\nX: a\0b\r\n\r\n"s,    // a NUL in a header
        "GET /a.html HTTP/1.1\r\nX: a\rb\r\n\r\n",                    // a bare CR
        "GET /a.html HTTP/1.1\r\nX: a\r\r\n\r\n",
        "GET /a.html HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",          // two hosts
        "GET /a.html HTTP/1.1\r\nHost: " + std::string(300, 'h') + "\r\n\r\n",
        "GET /a.html HTTP/1.1\r\nContent-Length: x1\r\n\r\n",
        "GET /a.html HTTP/1.1\r\nContent-Length: 0\r\nHost: main.test\r\n\r\n",
        "GET /a.html HTTP/1.1\r\nX: " + std::string(8200, 'x') + "\r\n\r\n",  // a header line too long
        "GET /" + std::string(600, 'p') + " HTTP/1.1\r\n\r\n",                // spaces past the kept 512 bytes
        "GET /" + std::string(1100, 'p') + " HTTP/1.1\r\nHost: main.test\r\n\r\n",
        "\0GET / HTTP/1.1\r\nGET /a.html HTTP/1.1\r\n\r\n"s,  // a NUL empties the line
    };
    for (const std::string& head : heads) {
        // One scanner sees all the growing prefixes of a head, as it would while bytes arrive, so
        // what it remembers between calls is tested too. The reader starts anew for each prefix.
        HeadScanner scan;
        // Runs from the empty prefix up to and including the whole head.
        for (size_t k = 0; k <= head.size(); ++k) {
            const bool complete = scan.Complete(std::string_view(head).substr(0, k));
            auto input = std::make_unique<WatchedInput>(head.substr(0, k));
            WatchedInput* watched = input.get();
            auto context = OpenHTTPContext(std::make_unique<Channel>(std::move(input)), nullptr, "[10.0.0.5]", nullptr);
            bool close = false;
            // The result and the close flag don't matter here, only whether the reader asked for a
            // byte beyond the prefix.
            HandleRequest(*context, close);
            // Only the first 60 characters are printed, with control characters made visible,
            // because some heads are thousands of bytes long.
            ASSERT_EQ(complete, !watched->wantedMore) << "head " << testing::PrintToString(head.substr(0, 60))
                                                      << " after " << k << " bytes";
            CloseHTTPContext(context);
        }
    }
}

}  // namespace
}  // namespace bx
