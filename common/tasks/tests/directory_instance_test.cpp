// The instance a server records in its directory's lock file, read back
// only while a server holds that lock.
#include "common/tasks/directory_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace bx {
namespace {

class DirectoryInstance : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bx-dirinstance-XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ + "/" + std::string(DirectoryLockFileName);
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        std::filesystem::remove_all(dir_);
    }
    // As the server does: its lock file, locked, with the record written.
    void Hold(const char* instance) {
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
        setenv("BRAMBLEX_INSTANCE", instance, 1);
        ASSERT_TRUE(WriteDirectoryInstance(fd_));
        unsetenv("BRAMBLEX_INSTANCE");
    }
    std::string dir_, path_;
    int fd_ = -1;
};

TEST_F(DirectoryInstance, ReadWhileAServerHoldsTheLock) {
    EXPECT_EQ(RunningInstanceIn(dir_), std::nullopt);  // no file: no server
    Hold("demo");
    EXPECT_EQ(RunningInstanceIn(dir_), std::optional<std::string>("demo"));
    close(fd_);  // the server ended; its file stays
    fd_ = -1;
    EXPECT_EQ(RunningInstanceIn(dir_), std::nullopt);
}

TEST_F(DirectoryInstance, NoInstanceIsRecordedAsEmpty) {
    Hold("");
    EXPECT_EQ(RunningInstanceIn(dir_), std::optional<std::string>(""));
}

TEST_F(DirectoryInstance, OnlyAWellFormedRecordCounts) {
    Hold("demo");
    const char* records[] = {"instance=a/b\n", "instance=demo", "name=demo\n", ""};
    for (const char* record : records) {
        ASSERT_EQ(ftruncate(fd_, 0), 0);
        ASSERT_EQ(pwrite(fd_, record, strlen(record), 0), static_cast<ssize_t>(strlen(record)));
        EXPECT_EQ(RunningInstanceIn(dir_), std::nullopt) << record;
    }
    EXPECT_EQ(DirectoryInstanceRecord("demo"), "instance=demo\n");
}

}  // namespace
}  // namespace bx
