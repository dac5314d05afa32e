/*
 * Checks the two steps that decide where a served path leads: ResolveServedPath turns a setting's
 * text into an absolute path, and IsInside compares such a path with a root. The fixture builds
 * links, a plain file and a loop for the first step; the second is tried on paths that need not
 * exist. Resolving does not judge the place, so escape/x gives a path outside the site.
 */
#include "remoted/served_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace bx::remoted {
namespace {

namespace fs = std::filesystem;

class ServedPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bx-served-XXXXXX";
        // Expected paths are compared as text, so links in the temporary directory's own path are
        // resolved first.
        root_ = fs::canonical(mkdtemp(pattern)).string();
        site_ = root_ + "/site";
        fs::create_directories(site_ + "/htdocs");
        fs::create_directories(root_ + "/other");
        std::ofstream(site_ + "/file");
        fs::create_symlink("/", site_ + "/top");
        fs::create_symlink(root_ + "/other", site_ + "/escape");
        fs::create_symlink(root_ + "/not-yet", site_ + "/dangling");
        fs::create_symlink(site_ + "/loop", site_ + "/loop");
    }
    // Removes the links themselves and not what they lead to, which matters because top leads to
    // "/".
    void TearDown() override { fs::remove_all(root_); }

    std::string root_, site_;
};

TEST_F(ServedPathsTest, PathsResolvedAsTheServerWouldUseThem) {
    // Names that do not exist are appended as they stand, but a ".." after one, or after a plain
    // file, gives nullopt.
    struct Case {
        std::string text;
        std::optional<std::string> resolved;  // nullopt: cannot be told
    } cases[] = {
        {"htdocs", site_ + "/htdocs"},
        {"./htdocs/", site_ + "/htdocs"},
        {"", "/"},  // the server appends "/path": the file system's root
        {"/", "/"},
        {"new/dir", site_ + "/new/dir"},
        {"htdocs/new", site_ + "/htdocs/new"},
        {"htdocs/..", site_},
        {"htdocs/../..", root_},
        {"new/../../x", std::nullopt},  // where it leads depends on what is made later
        {"file/x", site_ + "/file/x"},
        {"file/..", std::nullopt},
        {"top/etc", "/etc"},
        {"escape/x", root_ + "/other/x"},
        {"dangling", std::nullopt},
        {"loop", std::nullopt},
        {"\\bin", site_ + "/\\bin"},  // a backslash is a name's character here
        {root_ + "/other", root_ + "/other"},
    };
    for (const Case& c : cases) {
        std::string reason;
        auto resolved = ResolveServedPath(c.text, site_, reason);
        EXPECT_EQ(resolved, c.resolved) << "'" << c.text << "': " << reason;
        if (!c.resolved) {
            EXPECT_FALSE(reason.empty()) << c.text;
        }
    }
}

TEST(ServedPaths, Inside) {
    // Whole names are compared: /srv/site2 begins with /srv/site but lies beside it. A root is
    // inside itself.
    struct Case {
        const char* path;
        const char* root;
        bool inside;
    } cases[] = {
        {"/srv/site", "/srv/site", true},
        {"/srv/site/a", "/srv/site", true},
        {"/srv/site2", "/srv/site", false},
        {"/srv", "/srv/site", false},
        {"/etc", "/", true},
        {"/", "/srv", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsInside(c.path, c.root), c.inside) << c.path << " in " << c.root;
}

}  // namespace
}  // namespace bx::remoted
