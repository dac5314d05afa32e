/*
 * Checks how domain records are built from configuration texts and how a table made from them
 * answers lookups. The BuildDomain tests call the builder directly, while the LoadFromFile tests
 * write a configuration into a temporary directory, read it back through the INI reader and query
 * the resulting table by host. A load replaces the fixture's table, so lookups see the file loaded
 * last. The remaining cases settle which CGI directories are refused and that a refusal also stops
 * URL translation.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "server/content/domain_records.h"
#include "server/content/domains.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

// In root and cgi, nullopt means that the configuration has no such item; an empty text is a
// separate case, although both lead to the default.
struct BuildCase {
    const char* name;
    std::optional<std::string> root, cgi;
    std::string_view wantRoot, wantCGI;
};

// One final separator is removed from the root before the CGI directory is joined to it:
// "/srv/www//" becomes "/srv/www/", "cgi/" becomes "cgi", and the result is "/srv/www//cgi". A CGI
// text counts as absolute by its first character, a slash or a backslash, so "C:\cgi" is appended
// like a relative one.
TEST(BuildDomain, RootsAndCGIDirectories) {
    const BuildCase cases[] = {
        {"defaults", std::nullopt, std::nullopt, "HTMLRoot", "HTMLRoot/cgi-bin"},
        {"relative cgi joined with a slash", "D:\\web", "scripts", "D:\\web", "D:\\web/scripts"},
        {"backslash cgi used unchanged", "D:\\web", "\\scripts", "D:\\web", "\\scripts"},
        {"absolute cgi used unchanged", "/srv/www", "/srv/cgi", "/srv/www", "/srv/cgi"},
        {"one final slash removed", "/srv/www//", "cgi/", "/srv/www/", "/srv/www//cgi"},
        {"one final backslash removed", "web\\", "cgi\\", "web", "web/cgi"},
        {"drive letter cgi counts as relative", "web", "C:\\cgi", "web", "web/C:\\cgi"},
        {"slash root becomes empty", "/", "/cgi", "", "/cgi"},
        // An empty text would put the root at the top of the file system.
        {"empty root takes the default", "", std::nullopt, "HTMLRoot", "HTMLRoot/cgi-bin"},
        {"empty cgi takes the default", "web", "", "web", "web/cgi-bin"},
    };
    for (const BuildCase& c : cases) {
        Domain d = BuildDomain("d", c.root, c.cgi, {});
        EXPECT_EQ(d.htmlRoot, c.wantRoot) << c.name;
        EXPECT_EQ(d.cgiDirectory, c.wantCGI) << c.name;
    }
}

// Texts that are too long are shortened, not rejected. The root alone already fills
// DomainPathLength, so the joined CGI directory has to be cut to that length as well.
TEST(BuildDomain, TextsCutToTheirFields) {
    std::string longName(300, 'n');
    std::string longRoot(600, 'r');
    Domain d = BuildDomain(longName, longRoot, std::string(100, 'c'), {std::string(300, 'p'), "x"});
    EXPECT_EQ(d.name.size(), DomainNameLength);
    EXPECT_EQ(d.htmlRoot.size(), DomainPathLength);
    EXPECT_EQ(d.cgiDirectory.size(), DomainPathLength);
    ASSERT_EQ(d.names.size(), 2u);
    EXPECT_EQ(d.names[0].size(), DomainNameLength);
    EXPECT_EQ(d.names[1], "x");
}

class LoadFromFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array,
        // and dir is taken from it only after the call.
        char pattern[] = "/tmp/bx-domains-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Write(std::string_view text) {
        std::string name = (dir / "Bramblex.tni").string();
        // The stream is a temporary that is destroyed at the end of this statement, so the text is
        // flushed and the file closed before a reader gets the name.
        std::ofstream(name, std::ios::binary) << text;
        return name;
    }
    fs::path dir;
    DomainTablePtr table;
    std::vector<std::string> LoadDomains(const std::string& name) {
        std::vector<std::string> problems;
        table = MakeDomainTable(ReadDomains(Vellum_OpenINIFile(name), &problems));
        return problems;
    }
    // Hides the namespace function of the same name, hence the bx:: in the call. It dereferences
    // table, so a load must come first.
    DomainPtr FindDomain(std::string_view host) { return bx::FindDomain(*table, host); }
};

// The "*" of A would accept "site-b" too; B is found because the domain listed last is tried
// first. "/srv/b/" loses its slash before "scripts" is joined to it.
TEST_F(LoadFromFile, ReadsEveryDomainInReverseOrder) {
    LoadDomains(
        Write("[$SYS]\n"
              "Domains = list \"A\" \"B\"\n"
              "[A]\n"
              "names = list \"*\"\n"
              "[B]\n"
              "HTMLRoot = \"/srv/b/\"\n"
              "CGIDir = \"scripts\"\n"
              "names = list \"site-b\" \"www.site-b\"\n"));
    DomainPtr b = FindDomain("site-b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name, "B");
    EXPECT_EQ(b->htmlRoot, "/srv/b");
    EXPECT_EQ(b->cgiDirectory, "/srv/b/scripts");
    EXPECT_EQ(b->names, (std::vector<std::string>{"site-b", "www.site-b"}));
    DomainPtr a = FindDomain("other");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "A");
    EXPECT_EQ(a->htmlRoot, "HTMLRoot");
    EXPECT_EQ(a->cgiDirectory, "HTMLRoot/cgi-bin");
    EXPECT_EQ(FindDomain("www.site-b")->name, "B");
}

// A name in the Domains list makes a domain even without a section of its own; its name then
// serves for the lookup, whatever the letter case.
TEST_F(LoadFromFile, DomainWithoutItemsMatchesByName) {
    LoadDomains(Write("[$SYS]\nDomains = list \"Plain.Example\"\n"));
    DomainPtr d = FindDomain("plain.example");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->names.empty());
    EXPECT_EQ(FindDomain("other"), nullptr);
}

TEST_F(LoadFromFile, BadFilesGiveAnEmptyTable) {
    struct Case {
        const char* name;
        std::optional<std::string_view> text;  // nullopt: no file at all
    };
    const Case cases[] = {
        {"missing file", std::nullopt},
        {"no Domains list", std::string_view("[$SYS]\nServerPort = cardinal 80\n")},
        {"damaged file", std::string_view("this is not a configuration\n")},
    };
    for (const Case& c : cases) {
        // This "*" domain would answer for "any", so the null result below proves that the load
        // replaced the table instead of keeping it.
        table = MakeDomainTable({BuildDomain("stale", std::nullopt, std::nullopt, {"*"})});
        std::string name = c.text ? Write(*c.text) : (dir / "missing.tni").string();
        LoadDomains(name);
        EXPECT_EQ(FindDomain("any"), nullptr) << c.name;
    }
}

// Whole components are compared after ".." and doubled slashes are resolved: "/tmp/../usr/bin" is
// "/usr/bin", while "/usr/binx" only begins like it. The parents "/", "/usr" and "/usr/local" are
// refused too, but not whatever lies below them, as "/usr/lib/cgi-bin" shows.
TEST(SystemProgramDirectory, Table) {
    struct Case {
        const char* directory;
        bool refused;
    };
    const Case cases[] = {
        {"/bin", true},           {"/usr/bin", true},       {"/usr/bin/", true},
        {"/sbin", true},          {"/usr/sbin", true},      {"/usr/local/bin", true},
        {"/usr/local/sbin", true}, {"/", true},             {"", true},
        {"//", true},             {"/usr", true},           {"/usr/local", true},
        {"/usr/../bin", true},    {"/tmp/../usr/bin", true}, {"/usr/lib/cgi-bin", false},
        {"/srv/www/cgi-bin", false}, {"cgi-bin", false},    {"/usr/binx", false},
        {"/binaries", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSystemProgramDirectory(c.directory), c.refused) << c.directory;
}

// The configured "scripts" is a plain relative name, so the refusal depends on following the link.
// B has the same root but the default CGI directory, which leaves exactly one problem line and
// keeps B's programs allowed.
TEST_F(LoadFromFile, ALinkToASystemDirectoryIsRefusedWithALine) {
    fs::create_directories(dir / "www");
    fs::create_directory_symlink("/usr/bin", dir / "www" / "scripts");
    std::vector<std::string> problems = LoadDomains(Write("[$SYS]\nDomains = list \"A\" \"B\"\n"
                                                          "[A]\nHTMLRoot = \"" + (dir / "www").string() +
                                                          "\"\nCGIDir = \"scripts\"\nnames = list \"a\"\n"
                                                          "[B]\nHTMLRoot = \"" + (dir / "www").string() +
                                                          "\"\nnames = list \"b\"\n"));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("domain A"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("system program directory"), std::string::npos) << problems[0];
    EXPECT_FALSE(FindDomain("a")->cgiAllowed);
    EXPECT_TRUE(FindDomain("b")->cgiAllowed);
    // Nothing below a refused directory is found, so nothing runs.
    std::string path = "/cgi-bin/sh";
    Translation out;
    EXPECT_FALSE(TranslateURL(FindDomain("a").get(), path, out));
}

}  // namespace
}  // namespace bx
