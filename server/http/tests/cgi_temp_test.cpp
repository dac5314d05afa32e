// Temporary files: names from the shared counter, created exclusively.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "server/http/cgi.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

// Temporary names are relative to the working directory and their counter is shared by the
// process. Each test therefore gets an empty directory and a counter set back to zero, which makes
// the names predictable.
class TempFiles : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        char pattern[] = "/tmp/bx-temp-XXXXXX";
        dir_ = mkdtemp(pattern);
        fs::current_path(dir_);
        ResetTempCounter();
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path old_, dir_;
};

TEST_F(TempFiles, FirstNamesCountFromZero) {
    EXPECT_EQ(NewTempName(), "00000000.tmp");
    EXPECT_EQ(NewTempName(), "00000001.tmp");
}

TEST_F(TempFiles, ExistingNamesAreSkipped) {
    std::ofstream("00000000.tmp") << "x";
    std::ofstream("00000001.tmp") << "x";
    EXPECT_EQ(NewTempName(), "00000002.tmp");
}

TEST_F(TempFiles, CreationNeverFollowsALink) {
    // The link's target doesn't exist, yet the name counts as taken because the link itself is
    // examined. Creation moves on to the next name and leaves both link and target alone.
    fs::create_symlink("/tmp/bx-temp-target-never-made", "00000000.tmp");
    std::string name;
    FileHandle h = CreateTempFile(name);
    ASSERT_NE(h, NoFile);
    close(h);
    EXPECT_EQ(name, "00000001.tmp");
    EXPECT_FALSE(fs::exists("/tmp/bx-temp-target-never-made"));
    EXPECT_TRUE(fs::is_symlink("00000000.tmp"));
}

TEST_F(TempFiles, CreationGivesUpWhenTheDirectoryIsGone) {
    fs::path gone = dir_ / "gone";
    fs::create_directory(gone);
    fs::current_path(gone);
    // The process now stands in a removed directory, where creating a file fails with an error
    // other than EEXIST. CreateTempFile stops at the first such error and leaves name untouched.
    fs::remove(gone);
    std::string name = "unchanged";
    EXPECT_EQ(CreateTempFile(name), NoFile);
    EXPECT_EQ(name, "unchanged");
    fs::current_path(dir_);
}

TEST_F(TempFiles, CreatedFileIsPrivateAndCloseOnExec) {
    std::string name;
    FileHandle h = CreateTempFile(name);
    ASSERT_NE(h, NoFile);
    // Close-on-exec keeps the descriptor out of programs the server starts.
    EXPECT_NE(fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    close(h);
}

}  // namespace
}  // namespace bx
