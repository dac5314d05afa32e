// Every test program runs in a fresh directory of its own, where its log
// files and the FIFO are made.
#include "server/translog/tests/test_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace bx::test {

// A missing file and an empty one both come back as an empty string, so a test that must tell them
// apart also asks Exists.
std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat looks at the entry itself, so a dangling symbolic link still counts as existing.
bool Exists(const std::string& name) {
    struct stat info {};
    return lstat(name.c_str(), &info) == 0;
}

// The check runs before the clock is looked at, so even with a limit of 0 it is tried once.
bool WaitFor(const std::function<bool()>& check, int limitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ClearDirectory() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(".", ignored)) {
        if (!entry.is_fifo(ignored)) std::filesystem::remove_all(entry.path(), ignored);
    }
}

namespace {

class TestDirectory : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds
        // the real name.
        char pattern[] = "/tmp/translog-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        ASSERT_EQ(chdir(pattern), 0);
        directory_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

private:
    std::string directory_;
};

// GoogleTest owns the environment and deletes it. Registering it in a static initializer puts it
// in place before main runs the tests.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new TestDirectory);

}  // namespace
}  // namespace bx::test
