// Server-side includes: expansion of documents into a temporary file, with
// the programs of "exec cgi" run as the request's CGI programs.
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/content/ssi.h"
#include "server/http/context.h"
#include "server/http/ssi_runner.h"

namespace bx {
namespace {

namespace fs = std::filesystem;


// Gives each test its own tree with htdocs and cgi-bin and removes it afterwards. Most tests go
// through Expand, which writes a document, expands it and returns the resulting bytes, so a test
// only states text in and text out.
class SSIExpansion : public ::testing::Test {
protected:
    void SetUp() override {
        // A program may exit without reading what is written to it; by default SIGPIPE would then
        // end the whole test process.
        signal(SIGPIPE, SIG_IGN);
        old_ = fs::current_path();
        char pattern[] = "/tmp/bx-ssi-XXXXXX";
        dir_ = mkdtemp(pattern);
        // The expanded file comes back as a bare name without a directory, so it is looked up in
        // the current one.
        fs::current_path(dir_);
        domain_.name = "test";
        domain_.htmlRoot = (dir_ / "htdocs").string();
        domain_.cgiDirectory = (dir_ / "cgi-bin").string();
        fs::create_directories(dir_ / "cgi-bin");
        fs::copy_file(std::string(BX_TEST_CGI_DIR) + "/probe.py", dir_ / "cgi-bin/probe.py");
        Write("inc/head.html", "Head 1\nHead 2\n");
        Write("x.html", "X\n");
        // The two part.html files differ in text, so a test can tell which directory a relative
        // name was resolved against.
        Write("part.html", "Root part\n");
        Write("docs/part.html", "Part\n");
        Write("inc/nest.html", "[<!--#include virtual=/inc/head.html -->]\n");
        Write("inc/rel.html", "<!--#include file=part.html -->\n");
        Write("self.shtml", "a<!--#include virtual=/self.shtml -->b\n");
        context_.variables.method = "GET";
    }
    void TearDown() override {
        // Step out of the directory before it is removed, or the process would be left in one that
        // no longer exists.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    void Write(const std::string& relative, const std::string& text) {
        fs::path p = dir_ / "htdocs" / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // Expands htdocs/<relative>; the result, with the temporary file removed.
    std::string Expand(const std::string& relative, const std::string& text, const std::string& directory = "") {
        Write(relative, text);
        std::string name = (dir_ / "htdocs" / relative).string();
        // The name goes in as the document's path and comes back as that of the temporary file.
        // EXPECT is used because ASSERT returns without a value, which a function returning a
        // string cannot do.
        EXPECT_TRUE(ExpandSSIFile(runner_, domain_, name, directory));
        EXPECT_EQ(fs::path(name).parent_path(), fs::path());
        EXPECT_EQ(name.size(), 12u);
        std::ifstream in(name, std::ios::binary);
        std::string result((std::istreambuf_iterator<char>(in)), {});
        fs::remove(name);
        size_t left = 0;  // every temporary file of a program run is gone too
        for (const auto& entry : fs::directory_iterator(dir_)) left += entry.path().extension() == ".tmp";
        EXPECT_EQ(left, 0u);
        return result;
    }

    fs::path old_, dir_;
    Domain domain_;
    HTTPContext context_;
    // Declared after context_, from which it is built. Changes made to context_ later still count:
    // one test sets the language afterwards and finds it in a program's output.
    RequestSSIRunner runner_{context_};
};

struct Case {
    const char* name;
    std::string document;
    std::string expected;
};

TEST_F(SSIExpansion, DirectivesInTopLevelDocument) {
    // Document lines are written with CRLF, and an included file brings its own line ends, hence
    // "<p>Head 1\r\nHead 2\r\n</p>\r\n". A recognised directive that is refused vanishes and
    // leaves "ab"; an unknown one, or one without its argument word, is copied as text.
    const std::vector<Case> cases = {
        {"include virtual", "<p><!--#include virtual=/inc/head.html --></p>\n", "<p>Head 1\r\nHead 2\r\n</p>\r\n"},
        {"double quotes", "<p><!--#include virtual=\"/inc/head.html\" --></p>\n", "<p>Head 1\r\nHead 2\r\n</p>\r\n"},
        {"single quotes", "<p><!--#include virtual='/inc/head.html' --></p>\n", "<p>Head 1\r\nHead 2\r\n</p>\r\n"},
        {"upper case, relative virtual", "<!--#INCLUDE VIRTUAL=x.html -->\n", "X\r\n\r\n"},
        {"backslash is absolute", "<!--#include virtual=\\x.html -->\n", "X\r\n\r\n"},
        {"space after the opening", "<!--# include virtual=x.html -->\n", "<!--# include virtual=x.html -->\r\n"},
        {"unknown directive copied", "a<!--#echo var=DATE_LOCAL -->b\n", "a<!--#echo var=DATE_LOCAL -->b\r\n"},
        {"include without argument word", "<!--#include x.html -->\n", "<!--#include x.html -->\r\n"},
        {"exec cmd runs nothing", "a<!--#exec cmd=\"rm -rf /\" -->b\n", "ab\r\n"},
        {"missing file inserts nothing", "a<!--#include virtual=/none.html -->b\n", "ab\r\n"},
        {"dot dot refused", "a<!--#include virtual=/inc/../x.html -->b\n", "ab\r\n"},
        {"two directives on a line", "<!--#include virtual=x.html -->-<!--#include virtual=x.html -->\n",
         "X\r\n-X\r\n\r\n"},
        {"directive over three lines", "a<!--#include virtual=x.html\nswallowed\n-->b\n", "aX\r\nb\r\n"},
        {"unknown over three lines", "a<!--#echo\nmid\n-->b\n", "a<!--#echo\r\nmid\r\n-->b\r\n"},
        {"unknown never closed", "a<!--#echo\nmid\n", "a<!--#echo\r\nmid\r\n"},
        {"directive never closed", "a<!--#exec cmd=x\nmid\n", "a\r\n"},
        {"nested include", "<!--#include virtual=/inc/nest.html -->\n", "[Head 1\r\nHead 2\r\n]\r\n\r\n"},
        {"CR dropped", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"exec of a document runs nothing", "a<!--#exec cgi=/x.html -->b\n", "ab\r\n"},
        // A program's body goes in as it is: no header lines, no line ends added, never expanded.
        {"exec cgi", "<!--#exec cgi=/cgi-bin/probe.py?hello -->\n", "hello\r\n"},
        {"exec cgi in a line", "a<!--#exec cgi=/cgi-bin/probe.py?hello -->b\n", "ahellob\r\n"},
        {"exec of a program without a body", "a<!--#exec cgi=/cgi-bin/probe.py?noblank -->b\n", "ab\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Expand("page.shtml", c.document), c.expected) << c.name;
}

// A file= name is resolved against the directory passed for the page, /docs, even when the
// directive stands in /inc/rel.html. The three line ends of that case come from part.html,
// rel.html and the page, in that order.
TEST_F(SSIExpansion, FileIncludesAreRelativeToTheTopLevelDocument) {
    const std::vector<Case> cases = {
        {"relative file", "<!--#include file=part.html -->\n", "Part\r\n\r\n"},
        {"absolute file refused", "<!--#include file=/part.html -->\n", "\r\n"},
        {"parent refused", "<!--#include file=../part.html -->\n", "\r\n"},
        {"inside an included file", "<!--#include virtual=/inc/rel.html -->\n", "Part\r\n\r\n\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Expand("docs/page.shtml", c.document, "/docs"), c.expected) << c.name;
}

TEST_F(SSIExpansion, LongLineIsCutAt1024) {
    // The rest of the long line is dropped up to its newline, not carried over into another line,
    // so z follows after a single CRLF.
    EXPECT_EQ(Expand("page.shtml", std::string(1500, 'y') + "\nz\n"), std::string(SSILineLength, 'y') + "\r\nz\r\n");
}

TEST_F(SSIExpansion, SelfIncludeDropsOnlyTheDirectiveTooDeep) {
    std::string name = (dir_ / "htdocs/self.shtml").string();
    ASSERT_TRUE(ExpandSSIFile(runner_, domain_, name, ""));
    std::ifstream in(name, std::ios::binary);
    std::string result((std::istreambuf_iterator<char>(in)), {});
    std::string tail;
    for (int i = 0; i <= SSIMaxDepth; ++i) tail += "b\r\n";
    // The document itself is level 0, so SSIMaxDepth + 1 copies write "a" on the way in and "b" on
    // the way out. A limit of 2 would give "aaa" and three "b" lines.
    EXPECT_EQ(result, std::string(SSIMaxDepth + 1, 'a') + tail);
}

TEST_F(SSIExpansion, FilesIncludingEachOtherTwiceAreBoundedInWork) {
    // The depth limit alone would allow 1 + 2 + 4 and so on, doubling with each level. SSIMaxFiles
    // bounds the total, and as the page is one of the files, SSIMaxFiles - 1 copies are left to
    // write an x.
    Write("twice.shtml", "<!--#include virtual=/twice.shtml --><!--#include virtual=/twice.shtml -->x\n");
    std::string result = Expand("page.shtml", "<!--#include virtual=/twice.shtml -->end\n");
    EXPECT_EQ(std::count(result.begin(), result.end(), 'x'), SSIMaxFiles - 1);
    EXPECT_EQ(result.substr(result.size() - 5), "end\r\n");
}

TEST_F(SSIExpansion, SixteenNestedLevelsAreExpanded) {
    // Builds a chain in which each file includes the next and only the last has text, so "end" in
    // the result proves that the deepest allowed level was read.
    for (int i = 1; i < SSIMaxDepth; ++i) {
        Write("d" + std::to_string(i) + ".html", "<!--#include virtual=/d" + std::to_string(i + 1) + ".html -->\n");
    }
    Write("d" + std::to_string(SSIMaxDepth) + ".html", "end\n");
    std::string result = Expand("page.shtml", "<!--#include virtual=/d1.html -->\n");
    EXPECT_EQ(result.substr(0, 5), "end\r\n");
}

TEST_F(SSIExpansion, EachProgramGetsExactlyItsOwnEnvironment) {
    std::string result =
        Expand("page.shtml", "<!--#exec cgi=/cgi-bin/probe.py?hello -->\n<!--#exec cgi='/cgi-bin/probe.py?env' -->\n");
    EXPECT_NE(result.find("\nQUERY_STRING=env\n"), std::string::npos) << result;
    EXPECT_EQ(result.find("QUERY_STRING=hello"), std::string::npos) << result;
    // The query belongs to the program run alone; the request's own variables must not have gained
    // it.
    EXPECT_TRUE(RequestEnvironment(context_.clientName, context_.variables).Values("QUERY_STRING").empty());
}

TEST_F(SSIExpansion, AProgramsOutputIsNeverReadForDirectives) {
    Write("secret.html", "SECRET\n");
    // The probe's env mode echoes the client's Accept-Language text.
    context_.variables.language = "<!--#include virtual=/secret.html -->";
    std::string result = Expand("page.shtml", "<!--#exec cgi=/cgi-bin/probe.py?env -->\n");
    // This check gives the next one its meaning: the absence of SECRET proves something only if
    // the directive's text did reach the output.
    EXPECT_NE(result.find("HTTP_ACCEPT_LANGUAGE=<!--#include virtual=/secret.html -->\n"), std::string::npos) << result;
    EXPECT_EQ(result.find("SECRET"), std::string::npos) << result;
}

TEST_F(SSIExpansion, IncludeOfAProgramInsertsNothing) {
    // Neither the probe's output nor its source text may appear in the page.
    EXPECT_EQ(Expand("page.shtml", "a<!--#include virtual=/cgi-bin/probe.py -->b\n"), "ab\r\n");
}

}  // namespace
}  // namespace bx
