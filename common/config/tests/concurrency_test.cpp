// Writers in separate processes: no lost updates, and a writer killed at
// any moment leaves the old file or the new one, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "common/config/tests/test_dir.h"
#include "common/config/vellum.h"

namespace bx {
namespace {

using test::TempDir;

// Two writers with 50 keys each must leave 100 keys in the file.
constexpr int KeysPerWriter = 50;
constexpr int KillRounds = 50;
constexpr int StateKeys = 20;

pid_t Spawn(const std::function<bool()>& body) {
    pid_t pid = fork();
    // _exit ends the child without running the exit handlers and static destructors it inherited
    // from the test program, and keeps it from returning into the test.
    if (pid == 0) _exit(body() ? 0 : 1);
    return pid;
}

// Without expectSuccess it is enough that the child is gone: it may have been killed or have
// finished first.
bool Reaped(pid_t pid, bool expectSuccess) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return !expectSuccess || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class WriterProcesses : public ::testing::TestWithParam<const char*> {
protected:
    TempDir dir;
    std::string file = std::string("Bramblex") + GetParam();
};

TEST_P(WriterProcesses, ConcurrentWritersLoseNoUpdate) {
    VellumHandle h = Vellum_CreateINIFile(file);
    ASSERT_TRUE(Vellum_CloseINIFile(h));
    auto writer = [&](char tag) {
        return [this, tag] {
            for (int i = 0; i < KeysPerWriter; ++i) {
                // Opening and closing for each key makes the two writers interleave whole
                // read-change-write cycles. A writer that saved a stale snapshot would erase keys
                // the other had just added.
                VellumHandle w = Vellum_OpenINIFile(file);
                // The tag keeps the key sets apart, a0 to a49 and b0 to b49, so a lost update
                // shows up as a lower count.
                std::string key = std::string(1, tag) + std::to_string(i);
                if (!Vellum_INIPutString(w, "keys", key, key) || !Vellum_CloseINIFile(w)) return false;
            }
            return true;
        };
    };
    pid_t a = Spawn(writer('a')), b = Spawn(writer('b'));
    ASSERT_TRUE(Reaped(a, true));
    ASSERT_TRUE(Reaped(b, true));
    h = Vellum_OpenINIFile(file);
    ASSERT_TRUE(Vellum_INIValid(h)) << Vellum_INIError(h);
    EXPECT_EQ(Vellum_Keys(h, "keys").size(), 2u * KeysPerWriter);
}

void WriteState(const std::string& file, const std::string& value, int keys) {
    VellumHandle h = Vellum_CreateINIFile(file);
    for (int i = 0; i < keys; ++i) Vellum_INIPutString(h, "state", "k" + std::to_string(i), value);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(Vellum_CloseINIFile(h));
}

// The child overwrites the 20 old keys and adds 20 more, so value and count must agree: 20 keys
// with "old" or 40 with "new". Any other combination is a mix.
TEST_P(WriterProcesses, KilledWriterLeavesOldOrNewWhole) {
    std::mt19937 rng(4242);
    for (int round = 0; round < KillRounds; ++round) {
        WriteState(file, "old", StateKeys);
        pid_t pid = Spawn([this] {
            VellumHandle h = Vellum_OpenINIFile(file);
            for (int i = 0; i < 2 * StateKeys; ++i)
                if (!Vellum_INIPutString(h, "state", "k" + std::to_string(i), "new")) return false;
            return Vellum_CloseINIFile(h);
        });
        // The delay runs from 0 to 19999 microseconds, so that over the rounds the kill can land
        // before, during or after the save.
        usleep(static_cast<useconds_t>(rng() % 20000));
        kill(pid, SIGKILL);
        // Waiting for the child to be gone ensures that the file no longer changes while it is
        // checked.
        ASSERT_TRUE(Reaped(pid, false));
        VellumHandle h = Vellum_OpenINIFile(file);
        ASSERT_TRUE(Vellum_INIValid(h)) << "round " << round << ": " << Vellum_INIError(h);
        auto keys = Vellum_Keys(h, "state");
        // k0 belongs to both states, so its value tells which of them the other keys must match.
        std::string first = *Vellum_INIGetBytes(h, "state", "k0");
        ASSERT_EQ(keys.size(), first == "old" ? size_t(StateKeys) : size_t(2 * StateKeys)) << "round " << round;
        for (const auto& key : keys) ASSERT_EQ(*Vellum_INIGetBytes(h, "state", key), first) << "round " << round;
    }
}

// The + 1 skips the dot, which is not allowed in a test name.
INSTANTIATE_TEST_SUITE_P(BothForms, WriterProcesses, ::testing::Values(".ini", ".tni"),
                         [](const auto& info) { return std::string(info.param + 1); });

}  // namespace
}  // namespace bx
