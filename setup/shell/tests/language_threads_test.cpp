// The cache of loaded languages is shared: loads, lookups and drops from
// several threads at once (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/config/tests/test_dir.h"
#include "setup/ui/language.h"

namespace bx::setup {
namespace {

TEST(LanguageCache, ConcurrentLoadsLookupsAndDrops) {
    test::TempDir dir;
    test::WriteFile("Setup.EN.lng", "Key english\n");
    test::WriteFile("Setup.DE.lng", "Key deutsch\n");
    SetLanguageDirectories({dir.Path()});
    LanguageHandle held = LoadLanguage("Setup", "EN");  // one table stays loaded throughout
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            const char* code = t % 2 ? "de" : "EN";
            const char* expected = t % 2 ? "deutsch" : "english";
            for (int i = 0; i < 200; ++i) {
                LanguageHandle h = LoadLanguage("Setup", code);
                if (LookupText(h, "Key") != expected) ++wrong;
                DropLanguage(h);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(LookupText(held, "Key"), "english");
    DropLanguage(held);
}

}  // namespace
}  // namespace bx::setup
