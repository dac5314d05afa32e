/*
 * Checks how the text of a MIME.cfg becomes a table and how file names are looked up in it. The
 * fixture writes the text to a temporary directory, reads it with ReadMimeTable, keeps the table
 * and its complete flag, and returns the messages as one string. Lookup asks the table kept last,
 * so a load must come first. The tests cover word splitting, cuts, the limits of both tables,
 * files that cannot be read and the independence of separate reads.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/content/mime.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

class MimeTypes : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bx-mime-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    // Reads the text as MIME.cfg; returns the console lines, each with its new line.
    std::string Load(std::string_view text) {
        std::string name = (dir / "MIME.cfg").string();
        std::ofstream(name, std::ios::binary) << text;
        return Read(name);
    }
    // Returns an empty string when the read reported nothing. A table is expected even for a
    // missing file, so that Lookup can still be asked afterwards.
    std::string Read(const std::string& name) {
        MimeRead read = ReadMimeTable(name);
        EXPECT_NE(read.table, nullptr);
        table = read.table;
        complete = read.complete;
        std::string lines;
        for (const std::string& line : read.messages) lines += line + "\n";
        return lines;
    }
    std::string_view Lookup(std::string_view fileName) { return LookupMIMEType(*table, fileName); }
    MimeTablePtr table;
    bool complete = false;
    fs::path dir;
};

struct LookupCase {
    const char* name;
    std::string_view fileName;
    std::string_view type;
};

TEST_F(MimeTypes, Lookups) {
    // A tab directly after a word does not end it: "image/png", the tab and "png" form one type
    // word without extensions. Tabs that follow a space are skipped, so both gif and jif reach
    // image/gif.
    EXPECT_EQ(Load("; types\n"
                   "text/html html htm\n"
                   "text/plain html txt\n"
                   "application/x-dotted .dotted\n"
                   "application/x-longext abcdefghij\n"
                   "image/png\tpng\n"
                   "  \t image/gif   gif \t \t jif  \n"
                   "text/css css\r\n"),
              "");
    // Extensions are cut to 8 characters on both sides: "abcdefghij" is kept as "abcdefgh", which
    // "abcdefghxyz" finds and "abcdefg" does not. The extension of a file name begins after its
    // last dot, so the stored ".dotted", with its own dot, cannot be reached.
    const LookupCase cases[] = {
        {"lower case", "index.html", "text/html"},
        {"upper case", "INDEX.HTM", "text/html"},
        {"mixed case after a directory dot", "a.b/c.Html", "text/html"},
        {"no dot", "readme", ""},
        {"dot at the end", "name.", ""},
        {"single character", "h", ""},
        {"single dot", ".", ""},
        {"empty name", "", ""},
        {"dot in a directory only", "dir.html/file", ""},
        {"first mapping wins", "a.html", "text/html"},
        {"second line's own extension", "notes.txt", "text/plain"},
        {"dotted extension never matches", "x.dotted", ""},
        {"dotted extension never matches two dots", "x..dotted", ""},
        {"long extension cut to 8", "file.ABCDEFGH", "application/x-longext"},
        {"longer name shares the cut", "file.abcdefghxyz", "application/x-longext"},
        {"shorter than the cut", "file.abcdefg", ""},
        {"tab is part of the type word", "a.png", ""},
        {"leading blanks and tabs between words", "a.jif", "image/gif"},
        {"carriage return ignored", "site.css", "text/css"},
        {"hidden file name", ".gif", "image/gif"},
        {"unknown extension", "a.exe", ""},
    };
    for (const LookupCase& c : cases) EXPECT_EQ(Lookup(c.fileName), c.type) << c.name;
    // Even a name containing the tab finds nothing, as the joined word was read as a type and not
    // as an extension.
    EXPECT_EQ(Lookup("a.png\tpng"), "");
}

TEST_F(MimeTypes, CommentsOnlyGiveEmptyTablesSilently) {
    EXPECT_EQ(Load("; one\n   ;two\n\n\t\n"), "");
    EXPECT_EQ(Lookup("a.html"), "");
}

// Byte 0x1A stops the reading in the middle of the text, so the line after it maps nothing.
TEST_F(MimeTypes, EndOfFileCharacterEndsTheFile) {
    EXPECT_EQ(Load("text/html html\n\x1a junk\ntext/plain txt\n"), "");
    EXPECT_EQ(Lookup("a.html"), "text/html");
    EXPECT_EQ(Lookup("a.txt"), "");
}

TEST_F(MimeTypes, MissingFileIsReported) {
    // The message has a fixed text: it says MIME.cfg although the file asked for is absent.cfg.
    EXPECT_EQ(Read((dir / "absent.cfg").string()), "Missing file MIME.cfg, no MIME types defined.\n");
    EXPECT_FALSE(complete);
    EXPECT_EQ(Lookup("a.html"), "");
}

// A file that opens but cannot be read to its end is told apart from a
// whole one (a reload keeps the running table then), silently as before.
TEST_F(MimeTypes, DirectoryInItsPlaceIsNotComplete) {
    fs::create_directory(dir / "MIME.cfg");
    EXPECT_EQ(Read((dir / "MIME.cfg").string()), "");
    EXPECT_FALSE(complete);
    EXPECT_EQ(Lookup("a.html"), "");
    // The directory must go before Load can create a file of that name. The second read shows that
    // complete is set anew each time.
    fs::remove(dir / "MIME.cfg");
    EXPECT_EQ(Load("text/html html\n"), "");
    EXPECT_TRUE(complete);
}

TEST_F(MimeTypes, EachReadBuildsItsOwnTable) {
    Load("text/html html\n");
    // This copy shares ownership, so the next Load, which replaces table, does not free the first
    // one.
    MimeTablePtr first = table;
    Load("text/plain txt\n");
    EXPECT_EQ(Lookup("a.html"), "");
    EXPECT_EQ(Lookup("a.txt"), "text/plain");
    // A holder of the first table keeps it whole.
    EXPECT_EQ(LookupMIMEType(*first, "a.html"), "text/html");
    EXPECT_EQ(LookupMIMEType(*first, "a.txt"), "");
}

TEST_F(MimeTypes, TypeCutTo256AndResultTo128) {
    // At 302 characters the type exceeds both limits. Only the shorter cut, that of the result,
    // can be observed through Lookup.
    std::string type = "x/" + std::string(300, 't');
    Load(type + " long\n");
    std::string_view result = Lookup("a.long");
    EXPECT_EQ(result.size(), MimeResultLength);
    EXPECT_EQ(result, std::string_view(type).substr(0, MimeResultLength));
}

TEST_F(MimeTypes, TypeTableAtAndPastItsLimit) {
    // The first line, the loop and the last line add 1 + (MimeTypeLimit - 2) + 1 types, which
    // fills the table exactly. Types without extensions take up a place too.
    std::string text = "t/0 e0\n";
    for (size_t i = 1; i < MimeTypeLimit - 1; ++i) text += "t/" + std::to_string(i) + "\n";
    text += "t/1023 e1023\n";
    EXPECT_EQ(Load(text), "");  // exactly full
    EXPECT_EQ(Lookup("a.e1023"), "t/1023");

    // Two lines too many give two messages, so an overflow does not end the reading.
    text += "t/over1 over1\nt/over2 over2\n";
    EXPECT_EQ(Load(text), "ERROR: MIME type table overflow\nERROR: MIME type table overflow\n");
    // Extensions of a line that did not fit go to the last stored type.
    EXPECT_EQ(Lookup("a.over1"), "t/1023");
    EXPECT_EQ(Lookup("a.over2"), "t/1023");
    EXPECT_EQ(Lookup("a.e0"), "t/0");
}

TEST_F(MimeTypes, ExtensionTableAtAndPastItsLimit) {
    std::string text;
    // A line starts at i = 0, 64, 128 and so on. With four-digit numbers an extension takes 6
    // bytes with its blank, so a line has about 390 bytes, well within the reader's limit.
    for (size_t i = 0; i < MimeExtensionLimit; ++i) {
        if (i % 64 == 0) text += "\nt/many";  // lines stay below the reader's 1024 bytes
        text += " x" + std::to_string(i);
    }
    text += "\n";
    EXPECT_EQ(Load(text), "");  // exactly full
    EXPECT_EQ(Lookup("a.x1023"), "t/many");

    // Once full, every further extension is reported and dropped, also a repeated one.
    EXPECT_EQ(Load(text + "t/more y1 x0\n"),
              "ERROR: MIME extension table overflow\nERROR: MIME extension table overflow\n");
    EXPECT_EQ(Lookup("a.y1"), "");
    EXPECT_EQ(Lookup("a.x0"), "t/many");
}

TEST_F(MimeTypes, SortedInsertionKeepsEveryEntryFindable) {
    // The words come unsorted and mix letter cases, digits, a sign and prefixes of one another,
    // such as "a" and "aa". If insertion and lookup ordered them differently, by case or by
    // length, some entry would be lost.
    const std::string_view words[] = {"zz", "a", "mm", "b", "Zy", "aa", "0", "~", "m"};
    std::string text;
    for (std::string_view w : words) text += "t/" + std::string(w) + " " + std::string(w) + "\n";
    Load(text);
    for (std::string_view w : words) EXPECT_EQ(Lookup("f." + std::string(w)), "t/" + std::string(w)) << w;
}

}  // namespace
}  // namespace bx
