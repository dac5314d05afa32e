/*
 * Checks the typed schema accessors against real configuration files, mostly written as text so
 * that a test controls the stored size of an item. Reads go from an item description and an
 * optional application to a value, or to nothing when the item is absent or its size does not fit
 * the type. The write test goes the other way, through both file forms, and needs a close before
 * the file is opened again.
 */
#include "common/config/schema.h"

#include <gtest/gtest.h>

#include "common/config/tests/test_dir.h"

namespace bx::schema {
namespace {

using test::TempDir;
using test::WriteFile;

VellumHandle Open(const std::string& text) {
    WriteFile("Bramblex.tni", text);
    VellumHandle h = Vellum_OpenINIFile("Bramblex.tni");
    // EXPECT rather than ASSERT, because gtest's fatal assertions can't be used in a function that
    // returns a value.
    EXPECT_TRUE(Vellum_INIValid(h)) << Vellum_INIError(h);
    return h;
}

TEST(SchemaReadRule, WrongStoredSizeCountsAsAbsent) {
    TempDir dir;
    VellumHandle h = Open(
        "[$SYS]\n"
        "ServerPort = hex 5000\n"  // 2 bytes: absent
        "Timeout = cardinal 60\n"
        "MaxClients = hex 0A000000FF\n"  // 5 bytes: absent
        "ServerPort2 = cardinal 80\n"    // 4 bytes for a pair: absent
        "Enable = hex 0300\n"            // 2 bytes: absent
        "ResolveIP = cardinal 1\n"       // 4 bytes for a boolean: absent
        "EnableCommonLog = boolean 1\n"
        "TransLevel = byte 18\n");  // 1 byte for a cardinal: absent
    // hex 5000 stores the bytes 50 00. A cardinal needs exactly four, so the read gives nothing
    // instead of widening them to 80.
    EXPECT_FALSE(ReadCardinal(h, ServerPort));
    EXPECT_EQ(ReadCardinal(h, Timeout), 60u);
    EXPECT_FALSE(ReadCardinal(h, MaxClients));
    EXPECT_FALSE(ReadPortPair(h, ServerPort2));
    EXPECT_FALSE(ReadByte(h, Enable));
    EXPECT_FALSE(ReadBoolean(h, ResolveIP));
    EXPECT_EQ(ReadBoolean(h, EnableCommonLog), true);
    EXPECT_FALSE(ReadCardinal(h, TransLevel));
    EXPECT_FALSE(ReadCardinal(h, DomainDlgPos));  // absent altogether
}

TEST(SchemaReadRule, ValuesOfTheRightSize) {
    TempDir dir;
    VellumHandle h = Open(
        "[$SYS]\nServerPort2 = ports 8080 8443\nEnable = byte 3\nDomains = list \"a\" \"b\"\n"
        "[a]\nHTMLRoot = \"/srv\"\nnames = list\n");
    EXPECT_EQ(ReadPortPair(h, ServerPort2), std::make_pair(8080u, 8443u));
    EXPECT_EQ(ReadByte(h, Enable), 3);
    EXPECT_EQ(ReadStringList(h, Domains), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ReadString(h, HTMLRoot, "a"), "/srv");
    // Lists make no difference between stored empty and absent, unlike the other reads here, which
    // return an empty optional.
    EXPECT_TRUE(ReadStringList(h, Names, "a").empty());       // length 0: empty list
    EXPECT_TRUE(ReadStringList(h, Names, "nobody").empty());  // absent: empty list
    EXPECT_FALSE(ReadString(h, HTMLRoot));                    // per-domain item needs an application
}

TEST(SchemaStrings, CutToCapacityOnUTF8Boundary) {
    TempDir dir;
    std::string host(254, 'h');
    // 254 bytes of 'h' plus two for 'é' make 256. One byte of the capacity is reserved for the end
    // NUL, so a plain cut at 255 would keep half of 'é'.
    VellumHandle h = Open("[$SYS]\nSyslogHost = \"" + host + "é\"\n");  // 256 bytes
    auto read = ReadString(h, SyslogHost);                              // capacity 256: 255 bytes room
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, host);  // the 'é' would be cut in half, so it is left out
    h = Open("[$SYS]\nSyslogHost = \"" + std::string(300, 'x') + "\"\n");
    EXPECT_EQ(ReadString(h, SyslogHost)->size(), 255u);
    EXPECT_EQ(ReadStringList(h, Domains, {}, 3).size(), 0u);
}

TEST(SchemaDecimalString, DigitsUntilTheFirstOther) {
    TempDir dir;
    VellumHandle h = Open("[Setup]\nRemote = \"1\"\nPort = \"3560x\"\nLanguage = \"x1\"\n");
    EXPECT_EQ(ReadDecimalString(h, SetupRemote), 1u);
    EXPECT_EQ(ReadDecimalString(h, SetupPort), 3560u);
    // A string that starts with a non-digit reads as 0; only a missing item gives no value.
    EXPECT_EQ(ReadDecimalString(h, SetupLanguage), 0u);
    EXPECT_FALSE(ReadDecimalString(h, SetupHost));
}

TEST(SchemaWrites, ReadBackThroughTheRule) {
    TempDir dir;
    for (const char* file : {"w.ini", "w.tni"}) {
        VellumHandle h = Vellum_CreateINIFile(file);
        ASSERT_TRUE(WriteCardinal(h, ServerPort, 8080));
        ASSERT_TRUE(WriteBoolean(h, ResolveIP, true));
        ASSERT_TRUE(WriteString(h, HTMLRoot, "/srv/a", "a.example"));
        ASSERT_TRUE(WriteStringList(h, Domains, {}));
        ASSERT_TRUE(WriteStringList(h, Names, {"*.a.example", "a"}, "a.example"));
        EXPECT_FALSE(WriteString(h, CGIDir, "x"));  // no application
        ASSERT_TRUE(Vellum_CloseINIFile(h));
        h = Vellum_OpenINIFile(file);
        EXPECT_EQ(ReadCardinal(h, ServerPort), 8080u);
        EXPECT_EQ(ReadBoolean(h, ResolveIP), true);
        EXPECT_EQ(ReadString(h, HTMLRoot, "a.example"), "/srv/a");
        // Starts at 99 so that the 0 below must come from the call: an empty list is stored as an
        // item of length 0, not left out.
        size_t size = 99;
        EXPECT_TRUE(Vellum_ItemSize(h, "$SYS", "Domains", size));
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(ReadStringList(h, Names, "a.example"), (std::vector<std::string>{"*.a.example", "a"}));
    }
}

}  // namespace
}  // namespace bx::schema
