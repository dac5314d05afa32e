/*
 * Checks how the server and Setup settle on the INI or TNI form. The first tests feed text
 * straight to the command-line functions; the later ones create files in a temporary directory and
 * look at the choice that follows from them. MakeFile writes a valid file with or without a
 * recorded flag. The last tests chain the steps, because a choice committed by one call must be
 * what the next default choice finds.
 */
#include "common/config/config_choice.h"

#include <gtest/gtest.h>

#include "common/config/tests/test_dir.h"
#include "common/config/vellum.h"

namespace bx {
namespace {

using test::TempDir;
using test::WriteFile;

TEST(ServerCommandLine, LastLetterBeforeOtherCharacterWins) {
    struct Case {
        const char* line;
        std::optional<bool> useTNI;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt}, {"-T", true},           {"t", true},           {"-i -t", true},        {"I T", true},
        {"T I", false},     {"x -T", std::nullopt}, {"-T x -I", true},     {"--- ", std::nullopt}, {"i", false},
        {"TI", false},      {"/T", std::nullopt},   {"\tT", std::nullopt},  // a tab is not a blank here: it ends the
                                                                            // scan
    };
    for (const auto& c : cases) EXPECT_EQ(ScanServerCommandLine(c.line), c.useTNI) << "'" << c.line << "'";
    // Only the first 80 characters are scanned.
    EXPECT_EQ(ScanServerCommandLine(std::string(80, ' ') + "T"), std::nullopt);
    // Together with the check above, this pins the limit: a T at offset 79 is the last character
    // scanned, and one at offset 80 is ignored.
    EXPECT_EQ(ScanServerCommandLine(std::string(79, ' ') + "T"), true);
}

TEST(SetupCommandLine, WholeTextScanned) {
    SetupChoice c = ScanSetupCommandLine("x -t l");
    EXPECT_EQ(c.useTNI, true);
    EXPECT_TRUE(c.local);
    EXPECT_FALSE(c.remote);
    c = ScanSetupCommandLine("rg-t I");
    EXPECT_EQ(c.useTNI, false);
    EXPECT_TRUE(c.remote);
    EXPECT_TRUE(c.go);
    c = ScanSetupCommandLine("");
    EXPECT_FALSE(c.useTNI);
}

TEST(JoinCommandLine, BlanksBetweenAndCutTo80) {
    std::string longArg(100, 'a');
    char a0[] = "prog", a1[] = "-T", a2[] = "x";
    char* argv[] = {a0, a1, a2, longArg.data()};
    EXPECT_EQ(JoinCommandLine(3, argv), "-T x");
    // The joined text is 105 bytes long: "-T", "x" and two blanks make 5, and the long argument
    // adds 100. It is all ASCII, so the cut falls exactly on the limit.
    EXPECT_EQ(JoinCommandLine(4, argv).size(), CommandLineLength);
}

void MakeFile(const std::string& name, std::optional<bool> useTNI) {
    VellumHandle h = Vellum_CreateINIFile(name);
    // The letter P is byte 80, so this is port 80 as a four-byte little-endian number. The
    // explicit length is needed because the text would otherwise end at the first NUL.
    Vellum_INIPutString(h, "$SYS", "ServerPort", std::string("P\0\0\0", 4));
    if (useTNI) {
        unsigned char b = *useTNI ? 1 : 0;
        Vellum_INIPutBinary(h, "$SYS", "UseTNI", &b, 1);
    }
    ASSERT_TRUE(Vellum_CloseINIFile(h));
}

TEST(ChooseDefaultINI, FilesPresentAndRecordedChoice) {
    // A flag of nullopt means that MakeFile records no choice in that file; decided is the
    // expected return value, and useTNI counts just when decided is true.
    struct Case {
        const char* name;
        bool ini, tni;
        std::optional<bool> iniFlag, tniFlag;
        bool decided, useTNI;
    };
    const std::vector<Case> cases = {
        {"neither", false, false, {}, {}, true, false},
        {"only ini", true, false, {}, {}, true, false},
        {"only tni", false, true, {}, {}, true, true},
        {"only ini, flag says tni", true, false, true, {}, true, false},
        {"both, no flags", true, true, {}, {}, true, true},
        {"both agree ini", true, true, false, false, true, false},
        {"both agree tni", true, true, true, true, true, true},
        {"both disagree", true, true, true, false, false, false},
        {"only ini has flag", true, true, false, {}, true, false},
        {"only tni has flag", true, true, {}, false, true, false},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps one case's files from deciding the next.
        TempDir dir;
        if (c.ini) MakeFile("Bramblex.ini", c.iniFlag);
        if (c.tni) MakeFile("Bramblex.tni", c.tniFlag);
        // Starting from the opposite of the expected value makes the test fail if the call returns
        // true without setting useTNI.
        bool useTNI = !c.useTNI;
        EXPECT_EQ(Vellum_ChooseDefaultINI("Bramblex", useTNI), c.decided) << c.name;
        if (c.decided) {
            EXPECT_EQ(useTNI, c.useTNI) << c.name;
        }
        // When the two flags disagree nothing is decided, and the server falls back to the INI
        // file.
        EXPECT_EQ(ChooseServerConfigFile(""), c.decided && c.useTNI ? "Bramblex.tni" : "Bramblex.ini") << c.name;
        EXPECT_EQ(ChooseServerConfigFile("-T"), "Bramblex.tni") << c.name;
        // The x ends the scan before the T is reached, so this line must act like an empty one.
        EXPECT_EQ(ChooseServerConfigFile("x -T"), ChooseServerConfigFile("")) << c.name;
    }
}

TEST(ChooseDefaultINI, WrongSizeFlagCountsAsAbsent) {
    TempDir dir;
    MakeFile("Bramblex.ini", {});
    // The value 0 makes the test meaningful: if this item were taken as a flag, the choice would
    // be INI instead of TNI.
    WriteFile("Bramblex.tni", "[$SYS]\nUseTNI = cardinal 0\n");
    bool useTNI = false;
    ASSERT_TRUE(Vellum_ChooseDefaultINI("Bramblex", useTNI));
    EXPECT_TRUE(useTNI);  // neither has a 1-byte flag
}

TEST(CommitTNIDecision, RecordedInEveryExistingValidFile) {
    TempDir dir;
    MakeFile("Bramblex.ini", {});
    EXPECT_TRUE(Vellum_CommitTNIDecision("Bramblex", true));
    EXPECT_NE(access("Bramblex.tni", F_OK), 0);  // not created just for the flag
    MakeFile("Bramblex.tni", {});
    bool useTNI = false;
    ASSERT_TRUE(Vellum_ChooseDefaultINI("Bramblex", useTNI));
    EXPECT_TRUE(useTNI);  // only the INI file has it
    // False is the telling value here, since two files without any flag would give true.
    EXPECT_TRUE(Vellum_CommitTNIDecision("Bramblex", false));
    ASSERT_TRUE(Vellum_ChooseDefaultINI("Bramblex", useTNI));
    EXPECT_FALSE(useTNI);
    WriteFile("Bramblex.tni", "damaged [");
    // One file that cannot take the record makes the whole result false, although the INI file,
    // handled first, still receives its flag.
    EXPECT_FALSE(Vellum_CommitTNIDecision("Bramblex", true));
    EXPECT_EQ(test::ReadFile("Bramblex.tni"), "damaged [");  // never rewritten
}

TEST(SetupThenServer, SetupsChoiceSticksForTheServer) {
    TempDir dir;
    MakeFile("Bramblex.ini", {});
    MakeFile("Bramblex.tni", {});
    EXPECT_TRUE(ChooseSetupForm(ScanSetupCommandLine("T")));
    EXPECT_EQ(ChooseServerConfigFile(""), "Bramblex.tni");
    // The second commit replaces the flag in both files, so they agree again and the server
    // follows the new choice.
    EXPECT_FALSE(ChooseSetupForm(ScanSetupCommandLine("i")));
    EXPECT_EQ(ChooseServerConfigFile(""), "Bramblex.ini");
    // With no letters Setup follows the record as well. Without the flags just written, two
    // existing files would have meant TNI.
    EXPECT_FALSE(ChooseSetupForm(ScanSetupCommandLine("")));
}

}  // namespace
}  // namespace bx
