#include "server/core/crash_reporter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/tasks/tasks.h"

namespace bx {
namespace {

// Deep enough to overflow any task stack; the check keeps the compiler from
// seeing an endless recursion.
int Recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) return 0;
    return Recurse(depth + 1) + frame[0];
}

TEST(CrashReporterDeathTest, StackOverflowOnATaskThreadIsReported) {
#ifdef BX_SANITIZER_BUILD
    GTEST_SKIP() << "sanitizer builds report crashes themselves";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ASSERT_TRUE(InstallCrashReporter());
            CreateTask([] { (void)Recurse(1); }, 3, "Bramblex session");
            sleep(30);
        },
        "Fatal signal 11:");
#endif
}

}  // namespace
}  // namespace bx
