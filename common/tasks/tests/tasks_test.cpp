#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/tasks/semaphore.h"
#include "common/tasks/tasks.h"
#include "common/tasks/thread_memory.h"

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

// Fills a frame of its own with a pattern, goes deeper with the rest of the
// depth, and checks the pattern when it is back: true when every frame kept it.
// At the bottom, release runs (the pages below it are given back).
[[gnu::noinline]] bool DeepFrames(int depth, uint32_t seed, bool release) {
    volatile uint32_t frame[1024];  // 4 KiB a level
    for (uint32_t i = 0; i < 1024; ++i) frame[i] = seed * 2654435761u + i;
    bool deeper = true;
    if (depth > 0)
        deeper = DeepFrames(depth - 1, seed + 1, release);
    else if (release)
        ReleaseFinishedThreadMemory();
    for (uint32_t i = 0; i < 1024; ++i)
        if (frame[i] != seed * 2654435761u + i) return false;
    return deeper;
}

// A finished task's stack pages are given back before the stack is used by
// the next task: the frames still in use keep their contents, and a task
// that reuses the stack finds working memory down to its deepest frame.
TEST(Tasks, AFinishedThreadsStackIsGivenBackWithoutHarmToTheFramesInUse) {
    constexpr int Generations = 20;
    constexpr int Depth = 24;  // 96 KiB of frames, within every build's task stack
    for (int generation = 0; generation < Generations; ++generation) {
        Semaphore done(0);
        std::atomic<bool> ok{false};
        ASSERT_TRUE(CreateTask(
            [&] {
                // Released from the bottom: the frames above it are still in use.
                bool releasedBelow = DeepFrames(Depth, static_cast<uint32_t>(generation), true);
                ok.store(releasedBelow && DeepFrames(Depth, static_cast<uint32_t>(generation) + 7, false));
                done.Signal();
            },
            3, "deep frames"));
        done.Wait();
        EXPECT_TRUE(ok.load()) << "generation " << generation;
    }
}

}  // namespace
}  // namespace bx
