#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "common/tasks/semaphore.h"
#include "common/tasks/tasks.h"

namespace bx {
namespace {

TEST(Tasks, RegistryCountsTheMainThreadAndRefusesPastTheLimit) {
    InitTasks();
    constexpr int Limit = 64;  // the rules, not the size: a full MaxTasks table would take thousands of threads
    SetTaskLimitForTesting(Limit);
    Semaphore release(0);
    Semaphore started(0);
    std::atomic<int> created{0};
    int before = TaskCount();
    // Fill the registry; the next CreateTask must fail until one thread ends.
    while (CreateTask(
        [&] {
            started.Signal();
            release.Wait();
        },
        3, "filler"))
        ++created;
    EXPECT_EQ(TaskCount(), Limit);
    EXPECT_EQ(created.load(), Limit - before);
    for (int i = 0; i < created; ++i) started.Wait();
    release.Signal();
    // The released thread leaves the registry shortly after its body returns.
    bool ok = false;
    for (int i = 0; i < 200 && !ok; ++i) {
        ok = CreateTask([&] { release.Wait(); }, 3, "late");
        if (!ok) Sleep(5);
    }
    EXPECT_TRUE(ok);
    for (int i = 0; i < created; ++i) release.Signal();
    for (int i = 0; i < 400 && TaskCount() != before; ++i) Sleep(5);
    EXPECT_EQ(TaskCount(), before);
    SetTaskLimitForTesting(0);
}

TEST(Tasks, ThreadGetsItsName) {
    Semaphore done(0);
    std::string seen;
    ASSERT_TRUE(CreateTask(
        [&] {
            seen = CurrentTaskName();
            done.Signal();
        },
        1, "ctrl/c hook"));
    done.Wait();
    EXPECT_EQ(seen, "ctrl/c hook");
}

}  // namespace
}  // namespace bx
