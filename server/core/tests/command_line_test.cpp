/*
 * Runs tables of command lines through ParseServerCommandLine, one for accepted forms and one for
 * usage errors. Each row becomes an argument array through Parse; an accepted row must yield
 * options with every field as listed, a refused one no options and a message. A new case needs
 * only a new row.
 */
#include "server/core/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bx {
namespace {

// The parser passes over the first argument as the program name, so one is put in front; args is a
// copy, which leaves the table row unchanged. No null pointer ends the array, so the parser has to
// stop at the count: for a lone "--user" the count is 2 and index 2 must not be read.
std::optional<ServerOptions> Parse(std::vector<const char*> args, std::string& error) {
    args.insert(args.begin(), "bramblex");
    return ParseServerCommandLine(static_cast<int>(args.size()), args.data(), error);
}

TEST(ServerCommandLine, AcceptedForms) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        std::string letters, user;
        uint32_t drain;
        bool help, version;
    };
    // Config letters are expected back as typed, with dash and case kept ("-t", "T"). A drain of 0
    // is a value of its own and does not fall back to the default.
    const Case cases[] = {
        {"nothing", {}, "", "", DefaultDrainSeconds, false, false},
        {"tni", {"-t"}, "-t", "", DefaultDrainSeconds, false, false},
        {"letters without dash, upper case", {"T"}, "T", "", DefaultDrainSeconds, false, false},
        {"two letters", {"-it"}, "-it", "", DefaultDrainSeconds, false, false},
        {"user, separate", {"-t", "--user", "www-data"}, "-t", "www-data", DefaultDrainSeconds, false, false},
        {"user, joined", {"--user=nobody"}, "", "nobody", DefaultDrainSeconds, false, false},
        {"drain", {"--drain-seconds", "5"}, "", "", 5, false, false},
        {"drain zero", {"--drain-seconds=0"}, "", "", 0, false, false},
        {"help", {"--help"}, "", "", DefaultDrainSeconds, true, false},
        {"short help", {"-h"}, "", "", DefaultDrainSeconds, true, false},
        {"version", {"--version"}, "", "", DefaultDrainSeconds, false, true},
    };
    for (const Case& c : cases) {
        std::string error;
        auto options = Parse(c.args, error);
        // ASSERT, because the lines below dereference options; a failure here also ends the test
        // before the remaining rows.
        ASSERT_TRUE(options) << c.name << ": " << error;
        EXPECT_EQ(options->configLetters, c.letters) << c.name;
        EXPECT_EQ(options->user, c.user) << c.name;
        EXPECT_EQ(options->drainSeconds, c.drain) << c.name;
        EXPECT_EQ(options->help, c.help) << c.name;
        EXPECT_EQ(options->version, c.version) << c.name;
    }
}

TEST(ServerCommandLine, UsageErrors) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        const char* says;
    };
    const Case cases[] = {
        {"unknown letter", {"-x"}, "unknown option '-x'"},
        {"unknown long option", {"--port"}, "unknown option '--port'"},
        {"a word", {"serve"}, "unknown option 'serve'"},
        {"user without name", {"--user"}, "--user needs a user name"},
        {"user with empty name", {"--user="}, "--user needs a user name"},
        {"drain not a number", {"--drain-seconds", "soon"}, "--drain-seconds needs"},
        {"drain too long", {"--drain-seconds", "3601"}, "--drain-seconds needs"},
        {"drain missing", {"--drain-seconds"}, "--drain-seconds needs"},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so a message left by the previous one cannot satisfy the search.
        std::string error;
        EXPECT_FALSE(Parse(c.args, error)) << c.name;
        // Only a part of the message is compared, so the wording around it may change.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
}

}  // namespace
}  // namespace bx
