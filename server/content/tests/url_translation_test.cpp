/*
 * Checks TranslateURL, which turns a request path into a file name with its size, date and kind,
 * and DocumentDirectory, which gives a document's directory relative to the root. The fixture
 * builds a real tree with a FIFO, hidden entries and files beside the root, and points a domain at
 * it. One table states the expected result and the expected change to the in/out path; it runs
 * with a fresh Translation for each row and again with a single reused one. Cases that need their
 * own setup, such as links, file times and a null domain, follow separately.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/time/datetime.h"
#include "server/content/domains.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

// Creates the parent directories first, since an output stream would fail without them. Binary
// mode keeps the length of content equal to the file size that the table expects.
void Put(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// The trailing underscore keeps the fixture's name apart from bx::Translation, the result type
// that the tests use inside it.
class Translation_ : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bx-translate-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top = pattern;
        root = top / "HTMLRoot";
        // The default documents differ in length, so the size also tells which one was chosen: 6
        // bytes for index.shtml, 4 for index.html and 3 for index.htm.
        Put(root / "index.html", "html");
        Put(root / "index.shtml", "shtml!");
        Put(root / "index.htm", "htm");
        Put(root / "order/index.html", "12345");
        Put(root / "order/index.htm", "1");
        Put(root / "plain/index.htm", "abc");
        fs::create_directories(root / "docs");
        Put(root / "docs/other.txt", "x");
        Put(root / "page.shtml", "<!--#echo var=\"x\"-->");
        // Created before 404a.html, so a wildcard search that took files in the order of creation
        // would give the wrong page.
        Put(root / "404b.html", "b");
        Put(root / "404a.html", "a");
        Put(root / "404.txt", "t");
        Put(root / ".hidden", "h");
        Put(root / ".git/config", "[core]");
        Put(root / ".well-known/acme-challenge/token", "tok");
        Put(root / ".well-known/.secret", "s");
        Put(root / "docs/.env", "KEY=1");
        Put(root / "secret.shtml", "<!--#include virtual=/a.txt -->");
        Put(root / "dir.shtml/index.shtml", "<!--#x-->");
        Put(root / "a.txt", "0123456789");
        Put(root / "a..txt", "x");
        Put(root / "cgi-bin/test.cmd", "#!/bin/sh\n");
        Put(root / "cgi-bin/.test.cmd", "#!/bin/sh\n");
        // An entry that exists but is neither a regular file nor a directory. Opening a FIFO that
        // has no writer blocks the reader, so its kind has to be checked first.
        ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
        // These names begin with the full name of the root: joining "x" or "x.d/secret.txt" to it
        // without a slash would reach them.
        Put(top / "HTMLRootx", "sibling file");
        Put(top / "HTMLRootx.d/secret.txt", "no");
        // Removing the prefix "/cgi-bin" from "/cgi-binx/a" leaves "x/a", and gluing that to the
        // CGI directory would name this file. It exists so that the row fails by refusal and not
        // for lack of a file.
        Put(root / "cgi-binx/a", "no");
        // Lies one level above the root, where the ".." rows point, so their failure cannot come
        // from a missing target.
        Put(top / "outside.txt", "no");

        domain.name = "test";
        domain.htmlRoot = root.string();
        // cgiAllowed keeps its default, which has to permit programs for the CGI rows to be found.
        domain.cgiDirectory = (root / "cgi-bin").string();
    }
    void TearDown() override { fs::remove_all(top); }

    fs::path top, root;
    Domain domain;
};

// One request path and all that is expected of its translation. The path is rewritten on failure
// too: "/cgi-bin/none.cmd?x" is not found, yet it comes back as "/none.cmd" with its query split
// off.
struct TranslateCase {
    const char* name;
    std::string_view path;
    bool found;
    std::string_view pathAfter;  // the in/out path
    std::string_view file;       // below the temporary directory, "" = not checked
    // Zero for a directory and for a path that is not found.
    uint64_t size;
    // A flag can be set although nothing was found: "/page.SHTML" names no file on a
    // case-sensitive file system, but ssi is true.
    bool cgi, ssi, directory;
    // Includes the question mark. It is filled for CGI paths only; the query of a static path is
    // cut off and lost.
    std::string_view query;
};

// An example of a CGI row: "/CGI-BIN/test.cmd?x=1" loses its prefix, whatever the case, and its
// query at the first "?", which leaves "/test.cmd". The file name ends in "test.cmd?x=1", so it
// carries the query again, while the size of 10 is that of test.cmd itself. Rows with a wildcard
// keep the pattern in the path and give the name found in the file.
const TranslateCase Cases[] = {
    {"plain file", "/a.txt", true, "/a.txt", "HTMLRoot/a.txt", 10, false, false, false, ""},
    {"root prefers index.shtml", "/", true, "/index.shtml", "HTMLRoot/index.shtml", 6, false, true, false, ""},
    {"index.html before index.htm", "/order/", true, "/order/index.html", "HTMLRoot/order/index.html", 5, false, false,
     false, ""},
    {"index.htm last", "/plain/", true, "/plain/index.htm", "HTMLRoot/plain/index.htm", 3, false, false, false, ""},
    {"no default document is not found", "/docs/", false, "/docs/", "", 0, false, false, false, ""},
    {"directory without slash has size 0", "/docs", true, "/docs", "HTMLRoot/docs", 0, false, false, true, ""},
    {"missing file", "/nothing.html", false, "/nothing.html", "", 0, false, false, false, ""},
    {"ssi flag any case", "/page.SHTML", false, "/page.SHTML", "", 0, false, true, false, ""},
    {"static query is dropped", "/page.shtml?x=1", true, "/page.shtml", "HTMLRoot/page.shtml", 20, false, true, false,
     ""},
    {"static query after a directory", "/order/?v=2", true, "/order/index.html", "HTMLRoot/order/index.html", 5, false,
     false, false, ""},
    {"empty component is no path", "//a.txt", false, "//a.txt", "", 0, false, false, false, ""},
    {"program file never a document", "//cgi-bin/test.cmd", false, "//cgi-bin/test.cmd", "", 0, false, false, false,
     ""},
    {"ssi document", "/page.shtml", true, "/page.shtml", "HTMLRoot/page.shtml", 20, false, true, false, ""},
    {"cgi with query", "/CGI-BIN/test.cmd?x=1", true, "/test.cmd", "HTMLRoot/cgi-bin/test.cmd?x=1", 10, true, false,
     false, "?x=1"},
    {"cgi lower case", "/cgi-bin/test.cmd", true, "/test.cmd", "HTMLRoot/cgi-bin/test.cmd", 10, true, false, false, ""},
    {"cgi query split at the first mark", "/cgi-bin/test.cmd?a?b", true, "/test.cmd", "HTMLRoot/cgi-bin/test.cmd?a?b",
     10, true, false, false, "?a?b"},
    {"cgi missing program", "/cgi-bin/none.cmd?x", false, "/none.cmd", "", 0, true, false, false, "?x"},
    {"custom 404 page first in byte order", "/404*.html", true, "/404*.html", "HTMLRoot/404a.html", 1, false, false,
     false, ""},
    {"wildcard default name", "/ind*.htm", true, "/ind*.htm", "HTMLRoot/index.htm", 3, false, false, false, ""},
    {"wildcard first of several", "/ind*", true, "/ind*", "HTMLRoot/index.htm", 3, false, false, false, ""},
    {"question mark starts a query, never a wildcard", "/a.tx?", false, "/a.tx", "", 0, false, false, false, ""},
    {"wildcard is case-sensitive", "/IND*", false, "/IND*", "", 0, false, false, false, ""},
    {"wildcard skips hidden entries", "/.h*", false, "/.h*", "", 0, false, false, false, ""},
    {"hidden entry", "/.hidden", false, "/.hidden", "", 0, false, false, false, ""},
    {"fifo is never served", "/fifo", false, "/fifo", "", 0, false, false, false, ""},
    {"fifo not reached by a wildcard", "/fif*", false, "/fif*", "", 0, false, false, false, ""},
    // A path must begin with "/": otherwise it would be joined to a sibling of the root.
    {"relative path", "x", false, "x", "", 0, false, false, false, ""},
    {"relative path into a sibling", "x.d/secret.txt", false, "x.d/secret.txt", "", 0, false, false, false, ""},
    {"empty path", "", false, "", "", 0, false, false, false, ""},
    {"cgi prefix glued to a name", "/cgi-binx/a", false, "x/a", "", 0, true, false, false, ""},
    {"bare cgi prefix", "/cgi-bin", false, "", "", 0, true, false, false, ""},
    {"cgi prefix and query only", "/cgi-bin?x", false, "", "", 0, true, false, false, "?x"},
    {"cgi directory itself", "/cgi-bin/", false, "/", "", 0, true, false, false, ""},
    // Defence in depth: the request layer removes "..", this refuses it again.
    {"parent component", "/../outside.txt", false, "/../outside.txt", "", 0, false, false, false, ""},
    {"parent at the end", "/docs/..", false, "/docs/..", "", 0, false, false, false, ""},
    {"parent in cgi path", "/cgi-bin/../../outside.txt", false, "/../../outside.txt", "", 0, true, false, false, ""},
    {"dot component", "/./a.txt", false, "/./a.txt", "", 0, false, false, false, ""},
    {"parent before a slash for default documents", "/../", false, "/../", "", 0, false, false, false, ""},
    {"backslash is an ordinary byte", "/..\\outside.txt", false, "/..\\outside.txt", "", 0, false, false, false, ""},
    // Every component counts, not only the last; so do wildcards.
    {"hidden directory", "/.git/config", false, "/.git/config", "", 0, false, false, false, ""},
    {"hidden directory through a wildcard", "/.git/*", false, "/.git/*", "", 0, false, false, false, ""},
    {"hidden name below a directory", "/docs/.env", false, "/docs/.env", "", 0, false, false, false, ""},
    {"hidden directory for default documents", "/.git/", false, "/.git/", "", 0, false, false, false, ""},
    {"hidden program", "/cgi-bin/.test.cmd", false, "/.test.cmd", "", 0, true, false, false, ""},
    {"well-known is served", "/.well-known/acme-challenge/token", true, "/.well-known/acme-challenge/token",
     "HTMLRoot/.well-known/acme-challenge/token", 3, false, false, false, ""},
    {"well-known through a wildcard", "/.well-known/acme-challenge/t*", true, "/.well-known/acme-challenge/t*",
     "HTMLRoot/.well-known/acme-challenge/token", 3, false, false, false, ""},
    {"hidden name inside well-known", "/.well-known/.secret", false, "/.well-known/.secret", "", 0, false, false,
     false, ""},
    {"well-known only at the top", "/docs/.well-known", false, "/docs/.well-known", "", 0, false, false, false, ""},
    {"wildcard never finds a hidden name", "/.well-known/*", true, "/.well-known/*",
     "HTMLRoot/.well-known/acme-challenge", 0, false, false, true, ""},
    // Expansion is decided by the file found, never by the pattern asked for.
    {"ssi found through a wildcard", "/secret.*", true, "/secret.*", "HTMLRoot/secret.shtml", 31, false, true, false,
     ""},
    {"ssi found through a cut suffix", "/secret.sht*", true, "/secret.sht*", "HTMLRoot/secret.shtml", 31, false, true,
     false, ""},
    {"ssi default document", "/dir.shtml/", true, "/dir.shtml/index.shtml", "HTMLRoot/dir.shtml/index.shtml", 9,
     false, true, false, ""},
    {"program through a wildcard in its directory", "/cgi-bin/te*", true, "/te*", "HTMLRoot/cgi-bin/test.cmd", 10,
     true, false, false, ""},
    {"dots inside a name are fine", "/a..txt", true, "/a..txt", "HTMLRoot/a..txt", 1, false, false, false, ""},
};

TEST_F(Translation_, Table) {
    for (const TranslateCase& c : Cases) {
        // Adds the row's name to failures in this pass, since the expectations below do not print
        // it.
        SCOPED_TRACE(c.name);
        // TranslateURL changes its path argument, so it gets a copy and the row stays as written.
        std::string path(c.path);
        Translation out;
        EXPECT_EQ(TranslateURL(&domain, path, out), c.found);
        EXPECT_EQ(path, c.pathAfter);
        if (!c.file.empty()) {
            EXPECT_EQ(out.fileName, (top / c.file).string());
        }
        EXPECT_EQ(out.size, c.size);
        EXPECT_EQ(out.cgi, c.cgi);
        EXPECT_EQ(out.ssi, c.ssi);
        EXPECT_EQ(out.directory, c.directory);
        EXPECT_EQ(out.query, c.query);
        // The date depends on when the fixture wrote the file, so only its presence is checked
        // here; its value has a test of its own.
        if (c.found) {
            EXPECT_FALSE(out.lastModified.empty());
        }
    }
}

// A translation kept from one request to the next (its buffers reused) gives
// what a fresh one gives: nothing of the one before is left in it.
TEST_F(Translation_, ReusedTranslationAnswersAsAFreshOne) {
    // Lives through all rows, so a directory flag or a query left by one row would show up as a
    // difference in the next.
    Translation reused;
    // In the first round the first row meets an unused object. The second round runs it after the
    // last row, so it is tested on a used one too.
    for (int round = 0; round < 2; ++round) {
        for (const TranslateCase& c : Cases) {
            SCOPED_TRACE(c.name);
            // Both calls rewrite their path, so each needs its own copy, and the two are compared
            // afterwards.
            std::string path(c.path), freshPath(c.path);
            Translation fresh;
            bool found = TranslateURL(&domain, freshPath, fresh);
            EXPECT_EQ(TranslateURL(&domain, path, reused), found);
            EXPECT_EQ(path, freshPath);
            EXPECT_EQ(reused.fileName, fresh.fileName);
            EXPECT_EQ(reused.lastModified, fresh.lastModified);
            EXPECT_EQ(reused.size, fresh.size);
            EXPECT_EQ(reused.cgi, fresh.cgi);
            EXPECT_EQ(reused.ssi, fresh.ssi);
            EXPECT_EQ(reused.directory, fresh.directory);
            EXPECT_EQ(reused.query, fresh.query);
        }
    }
}

TEST_F(Translation_, NulInPathIsRefused) {
    // The length of 13 keeps what follows the NUL: 6 bytes of "/a.txt", the NUL and 6 bytes of
    // ".shtml". System calls would stop at the NUL and take a.txt, while a test of the suffix
    // would see ".shtml".
    std::string path("/a.txt\0.shtml", 13);
    Translation out;
    EXPECT_FALSE(TranslateURL(&domain, path, out));
}

TEST_F(Translation_, WithoutDomain) {
    std::string path = "/cgi-bin/test.cmd";
    Translation out;
    // Old values are put in to show that they are cleared even when there is no domain to search.
    // The cgi flag is still set, since the prefix of the path is enough to decide it.
    out.fileName = "stale";
    out.size = 9;
    EXPECT_FALSE(TranslateURL(nullptr, path, out));
    EXPECT_TRUE(out.fileName.empty());
    EXPECT_EQ(out.size, 0u);
    EXPECT_FALSE(out.ssi);
    EXPECT_TRUE(out.cgi);
}

TEST_F(Translation_, LastModifiedFromTheFileTime) {
    const time_t when = 1700000000;  // 2023-11-14
    // utimes takes the access time first and the modification time second; both are set to the
    // same whole second.
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes((root / "a.txt").c_str(), times), 0);
    uint16_t fdate = 0, ftime = 0;
    // The expected date goes through the packed 16-bit date and time instead of straight from the
    // seconds, so precision lost in the packing does not make the two sides differ.
    PackFileTime(when, fdate, ftime);
    std::string path = "/a.txt";
    Translation out;
    ASSERT_TRUE(TranslateURL(&domain, path, out));
    EXPECT_EQ(out.lastModified, FileTimeToHTTPDate(fdate, ftime));
    // Checked on its own, because the comparison above would also hold if the formatter left the
    // suffix out.
    EXPECT_EQ(out.lastModified.substr(out.lastModified.size() - 4), " GMT");
}

// The link itself is no FIFO, so the kind of its target has to decide. A check that did not follow
// the link would miss it.
TEST_F(Translation_, SymlinkToFifoIsNotServed) {
    fs::create_symlink(root / "fifo", root / "link");
    std::string path = "/link";
    Translation out;
    EXPECT_FALSE(TranslateURL(&domain, path, out));
}

TEST_F(Translation_, FileNameCutAtPathLength) {
    // The root comes in front of these letters, so the joined name is too long whatever the length
    // of the temporary directory. It is cut to exactly DomainPathLength, and no file has the
    // shortened name.
    std::string path = "/" + std::string(DomainPathLength, 'a');
    Translation out;
    EXPECT_FALSE(TranslateURL(&domain, path, out));
    EXPECT_EQ(out.fileName.size(), DomainPathLength);
}

// A CGI directory may lie outside the document root, as it comes from the domain record and not
// from the request. The same file stays out of reach for the path "x.d/secret.txt" in the table.
TEST_F(Translation_, AbsoluteCGIDirectory) {
    domain.cgiDirectory = (top / "HTMLRootx.d").string();
    std::string path = "/cgi-bin/secret.txt?q";
    Translation out;
    ASSERT_TRUE(TranslateURL(&domain, path, out));
    EXPECT_EQ(out.fileName, (top / "HTMLRootx.d/secret.txt?q").string());
}

struct DirectoryCase {
    const char* name;
    std::string_view fileName;
    std::string_view directory;
};

// The root is taken off the front, and the rest is cut at its last slash or backslash:
// "/srv/www/docs/sub/a.shtml" leaves "/docs/sub/a.shtml" and then "/docs/sub". A document in the
// root gives an empty text, but "/" is the answer when the rest has no separator, as with
// "a.shtml" from "/srv/wwwa.shtml", or when the name is shorter than the root.
TEST(DocumentDirectory, Table) {
    Domain d;
    d.htmlRoot = "/srv/www";
    const DirectoryCase cases[] = {
        {"document in the root", "/srv/www/a.shtml", ""},
        {"one level down", "/srv/www/docs/a.shtml", "/docs"},
        {"two levels down", "/srv/www/docs/sub/a.shtml", "/docs/sub"},
        {"backslash counts as a separator", "/srv/www/docs\\a.shtml", "/docs"},
        {"later of the two separators", "/srv/www/a\\b/c.shtml", "/a\\b"},
        {"no separator after the root", "/srv/wwwa.shtml", "/"},
        {"name shorter than the root", "/srv", "/"},
    };
    for (const DirectoryCase& c : cases) EXPECT_EQ(DocumentDirectory(d, c.fileName), c.directory) << c.name;
}

}  // namespace
}  // namespace bx
