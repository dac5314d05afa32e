/*
 * Checks that TNI text and the item table turn into each other without losing a byte. The first
 * tests feed short texts to tni::Parse and compare the stored bytes or the exact error; the next
 * goes the other way, from bytes through tni::ValueText and back. The layout tests parse with a
 * tni::Layout, edit the table and format with both, so comments and untouched lines have to
 * survive. The last test makes plain round trips over generated tables. Each case builds its own
 * table, so no state passes from one to the next.
 */
#include "common/config/tni_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "common/config/vellum.h"

namespace bx {
namespace {

// The expected value is the raw stored bytes, not the text form. Values that hold a NUL are built
// with an explicit length, since a plain literal would end at the first one.
struct ValidCase {
    const char* name;
    std::string text;
    std::string app, key, value;  // one item to look for
};

TEST(TNIParse, ReadsEveryValueKind) {
    // Numbers are stored low byte first: 8080 is 0x1F90, hence 90 1F 00 00, and 8443 is 0x20FB,
    // hence FB 20 00 00. A list ends each string with a NUL and adds one more, so "x" "y z" takes
    // 7 bytes, while an empty list, like empty hex, is no bytes at all.
    const std::vector<ValidCase> cases = {
        {"cardinal", "[$SYS]\nServerPort = cardinal 8080\n", "$SYS", "ServerPort", std::string("\x90\x1f\0\0", 4)},
        {"cardinal max", "[a]\nk = cardinal 4294967295", "a", "k", "\xff\xff\xff\xff"},
        {"byte", "[a]\nk = byte 255\n", "a", "k", "\xff"},
        {"boolean", "[a]\nk=boolean 1\n", "a", "k", "\x01"},
        {"string escapes", "[a]\nk = \"q\\\"b\\\\n\\n\\r\\t\\x00\\xfF\"\n", "a", "k",
         std::string("q\"b\\n\n\r\t\0\xff", 10)},
        {"utf8 string", "[a]\nk = \"é\"\n", "a", "k", "é"},
        {"list", "[a]\nk = list \"x\" \"y z\"\n", "a", "k", std::string("x\0y z\0\0", 7)},
        {"empty list", "[a]\nk = list\n", "a", "k", ""},
        {"ports", "[a]\nk = ports 8080 8443\n", "a", "k", std::string("\x90\x1f\0\0\xfb\x20\0\0", 8)},
        {"hex", "[a]\nk = hex 0a0B\n", "a", "k", "\x0a\x0b"},
        {"empty hex", "[a]\nk = hex\n", "a", "k", ""},
        {"quoted names", "[\"my domain\"]\n\"odd key\" = \"v\"\n", "my domain", "odd key", "v"},
        {"comments blanks crlf", "; c\r\n# c\r\n\r\n  [a]  \r\n  k   =   \"v\"  \r\n", "a", "k", "v"},
        {"bare name chars", "[A-z_0.9$*?]\nk=\"v\"", "A-z_0.9$*?", "k", "v"},
    };
    for (const auto& c : cases) {
        ItemTable table;
        std::string error;
        ASSERT_TRUE(tni::Parse(c.text, table, error)) << c.name << ": " << error;
        const std::string* v = table.Find(c.app, c.key);
        // Must be an ASSERT: the next line dereferences the pointer.
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(*v, c.value) << c.name;
    }
}

// The error is compared as a whole, line number and wording, so a message changed in the parser
// has to be changed here too.
struct DamagedCase {
    const char* name;
    std::string text;
    const char* error;
};

TEST(TNIParse, DamagedTextNamesTheLine) {
    const std::vector<DamagedCase> cases = {
        {"item before section", "k = byte 1\n", "line 1: item before any [application]"},
        {"unclosed section", "[a\n", "line 1: expected ']'"},
        {"text after section", "[a] x\n", "line 1: unexpected text after ']'"},
        {"empty section name", "[\"\"]\n", "line 1: missing application name"},
        {"missing equals", "[a]\nk byte 1\n", "line 2: expected '='"},
        {"missing value", "[a]\n\nk =\n", "line 3: missing value"},
        {"unknown type", "[a]\nk = float 1\n", "line 2: unknown value type 'float'"},
        {"cardinal too big", "[a]\nk = cardinal 4294967296\n", "line 2: number out of range (0..4294967295)"},
        {"byte too big", "[a]\nk = byte 256\n", "line 2: number out of range (0..255)"},
        {"boolean 2", "[a]\nk = boolean 2\n", "line 2: number out of range (0..1)"},
        {"negative", "[a]\nk = cardinal -1\n", "line 2: expected a number"},
        {"number junk", "[a]\nk = cardinal 12ab\n", "line 2: expected a number"},
        {"ports one", "[a]\nk = ports 80\n", "line 2: expected a number"},
        {"odd hex", "[a]\nk = hex ABC\n", "line 2: odd number of hex digits"},
        {"bad hex", "[a]\nk = hex zz\n", "line 2: bad hex digit"},
        {"unterminated", "[a]\nk = \"abc\n", "line 2: unterminated string"},
        {"bad escape", "[a]\nk = \"\\q\"\n", "line 2: unknown escape \\q"},
        {"short x escape", "[a]\nk = \"\\x4\"\n", "line 2: bad \\x escape"},
        {"empty list string", "[a]\nk = list \"\"\n", "line 2: a list string must be non-empty and hold no NUL"},
        {"list junk", "[a]\nk = list x\n", "line 2: expected a quoted string"},
        {"trailing text", "[a]\nk = byte 1 2\n", "line 2: unexpected text after the value"},
        {"duplicate", "[a]\nk = byte 1\n[a]\nk = byte 2\n", "line 4: duplicate key 'k'"},
        {"nul byte", std::string("[a]\n\0", 5), "line 2: missing key name"},
    };
    for (const auto& c : cases) {
        ItemTable table;
        std::string error;
        EXPECT_FALSE(tni::Parse(c.text, table, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // In the duplicate case one item is already stored when the error comes, so this holds
        // because Parse clears the table again.
        EXPECT_TRUE(table.Items().empty()) << c.name;
    }
}

TEST(TNIFormat, ValueTextReadsBackAsTheSameBytes) {
    // No key is passed for these, so the bytes alone decide the form. Near misses matter most:
    // "a\0" and two NULs resemble lists but are too short for one and come out as hex, and a lone
    // C3 opens a two-byte UTF-8 sequence that has no second byte, so it becomes byte 195.
    const std::vector<std::string> values = {
        "",
        "text",
        "é ünïcode",
        std::string("\x90\x1f\0\0", 4),
        std::string("\x01", 1),
        std::string("a\0b\0\0", 5),
        std::string("\0", 1),
        std::string("a\0", 2),
        std::string("\0\0", 2),
        std::string("\x0a\0\0\0\xff\xff\xff\xff", 8),
        std::string("P\0\0\0\xbb\x01\0\0", 8),
        "quote\" back\\ \n\r\t",
        "\xc3",  // broken UTF-8
        std::string("\x7f\x80\xfe", 3),
    };
    for (const auto& v : values) {
        ItemTable table;
        std::string error;
        std::string text = "[a]\nk = " + tni::ValueText(v) + "\n";
        ASSERT_TRUE(tni::Parse(text, table, error)) << text << error;
        EXPECT_EQ(*table.Find("a", "k"), v) << text;
    }
    // The round trip above can't tell which form was chosen, since several forms give the same
    // bytes; these lines pin the form itself.
    EXPECT_EQ(tni::ValueText(std::string("\x90\x1f\0\0", 4)), "cardinal 8080");
    EXPECT_EQ(tni::ValueText(std::string("\x01", 1)), "byte 1");
    for (const char* key : {"ResolveIP", "IPv4Only", "RedirectToHTTPS"})
        EXPECT_EQ(tni::ValueText(std::string("\x01", 1), key), "boolean 1") << key;
    // The key is boolean but the value is not 0 or 1, and "boolean 2" would be refused on reading,
    // so the byte form has to be used.
    EXPECT_EQ(tni::ValueText(std::string("\x02", 1), "IPv4Only"), "byte 2");
    EXPECT_EQ(tni::ValueText(std::string("a\0b\0\0", 5)), "list \"a\" \"b\"");
    EXPECT_EQ(tni::ValueText(std::string("P\0\0\0\xbb\x01\0\0", 8)), "ports 80 443");
    // Eight bytes are shown as ports when both halves fit in 16 bits; here the second half is
    // 4294967295, so hex is left.
    EXPECT_EQ(tni::ValueText(std::string("\x0a\0\0\0\xff\xff\xff\xff", 8)), "hex 0A000000FFFFFFFF");
}

// A hand-edited file: comments above sections and items, odd spacing and
// spellings, a comment at the end.
const std::string HandWritten =
    "; site configuration\n"
    "# kept by hand\n"
    "\n"
    "[$SYS]\n"
    "; the public port\n"
    "ServerPort   =  cardinal 8080\n"
    "Timeout = cardinal 120\n"
    "\n"
    "; per-address limit\n"
    "MaxClientsPerHost = hex 19000000\n"
    "Domains = list \"a\" \"b\"\n"
    "\n"
    "; first domain\n"
    "[a]\n"
    "HTMLRoot = \"/srv/a\"\n"
    "\n"
    "[b]\n"
    "; b's root\n"
    "HTMLRoot = \"/srv/b\"\n"
    "; end of file\n";

// The edit sees the table alone. The layout is not told what changed, so Format has to work it out
// from the two.
struct LayoutEdit {
    const char* name;
    std::function<void(ItemTable&)> edit;
    std::string expected;
};

// Replaces the first occurrence. If the searched text is not there, the result is the unchanged
// input, so after an edit to HandWritten the texts searched for below must still match it.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(TNILayout, RewriteKeepsCommentsAndChangesOnlyEditedLines) {
    // A changed line is rewritten in the standard spelling, so ServerPort loses its odd spacing.
    // "hex 19000000" holds the same four bytes as cardinal 25, yet must stay hex while its value
    // is unchanged. A deleted item or section takes the comment and blank line above it along, but
    // the comment at the top belongs to the file and stays when $SYS goes.
    const std::vector<LayoutEdit> cases = {
        {"unchanged", [](ItemTable&) {}, HandWritten},
        {"same value set again",
         [](ItemTable& t) { t.Put("$SYS", "ServerPort", std::string("\x90\x1f\0\0", 4)); }, HandWritten},
        {"changed value", [](ItemTable& t) { t.Put("$SYS", "ServerPort", std::string("\x50\0\0\0", 4)); },
         Replace(HandWritten, "ServerPort   =  cardinal 8080", "ServerPort = cardinal 80")},
        {"new key joins its section", [](ItemTable& t) { t.Put("a", "CGIDir", "cgi"); },
         Replace(HandWritten, "HTMLRoot = \"/srv/a\"\n", "HTMLRoot = \"/srv/a\"\nCGIDir = \"cgi\"\n")},
        {"new section before the closing comment", [](ItemTable& t) { t.Put("c", "HTMLRoot", "/srv/c"); },
         Replace(HandWritten, "; end of file\n", "\n[c]\nHTMLRoot = \"/srv/c\"\n; end of file\n")},
        {"deleted key takes its own comment", [](ItemTable& t) { t.DeleteKey("$SYS", "MaxClientsPerHost"); },
         Replace(HandWritten, "\n; per-address limit\nMaxClientsPerHost = hex 19000000\n", "")},
        {"deleted section takes its own comment", [](ItemTable& t) { t.DeleteApp("a"); },
         Replace(HandWritten, "\n; first domain\n[a]\nHTMLRoot = \"/srv/a\"\n", "")},
        {"first section deleted keeps the file's comment",
         [](ItemTable& t) { t.DeleteApp("$SYS"); },
         "; site configuration\n# kept by hand\n\n\n; first domain\n[a]\nHTMLRoot = \"/srv/a\"\n\n[b]\n"
         "; b's root\nHTMLRoot = \"/srv/b\"\n; end of file\n"},
    };
    for (const auto& c : cases) {
        ItemTable table;
        tni::Layout layout;
        std::string error;
        ASSERT_TRUE(tni::Parse(HandWritten, table, error, &layout)) << error;
        c.edit(table);
        std::string text = tni::Format(table, &layout);
        EXPECT_EQ(text, c.expected) << c.name;
        // Matching the expected text is not enough: it must also stand for the edited table when
        // read again.
        ItemTable back;
        ASSERT_TRUE(tni::Parse(text, back, error)) << c.name << ": " << error;
        EXPECT_TRUE(back == table) << c.name;
    }
}

TEST(TNILayout, OddSectionsStillReadBackAsTheTable) {
    // A section given twice, one without items, CR LF lines, no final newline.
    const std::vector<std::string> texts = {
        "[a]\nx = byte 1\n; about b\n[b]\ny = byte 2\n; a again\n[a]\nz = byte 3\n",
        "; lonely\n[empty]\n; still here\n[a]\nx = byte 1\n",
        "[a]\r\n; c\r\nx = byte 1",
        "; only a comment\n",
        "",
    };
    for (const auto& text : texts) {
        ItemTable table, back;
        tni::Layout layout;
        std::string error;
        ASSERT_TRUE(tni::Parse(text, table, error, &layout)) << error;
        // Forces a new section into each text, even where there is no section to put it after, as
        // in the lone comment and the empty text.
        table.Put("new", "k", "v");
        std::string out = tni::Format(table, &layout);
        ASSERT_TRUE(tni::Parse(out, back, error)) << out << error;
        EXPECT_TRUE(back == table) << out;
        // Comments are looked for only in outputs whose source had them; where they end up is left
        // open.
        for (std::string_view comment : {"; about b", "; a again", "; lonely", "; still here", "; c", "; only"})
            if (text.find(comment) != std::string::npos) {
                EXPECT_NE(out.find(comment), std::string::npos) << out;
            }
    }
}

TEST(TNIFormat, RandomTablesRoundTrip) {
    // The fixed seed makes a failing round come up again on the next run of the same build.
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        ItemTable table;
        int items = static_cast<int>(rng() % 10);
        for (int i = 0; i < items; ++i) {
            auto bytes = [&](size_t minLen) {
                // Lengths run from minLen to minLen + 11. About a quarter of the bytes take any
                // value and the rest are lowercase letters, so that plain strings, escapes and
                // broken UTF-8 all turn up.
                std::string s(minLen + rng() % 12, '\0');
                for (auto& c : s) c = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : 'a' + rng() % 26);
                return s;
            };
            // Names get at least one byte because the parser refuses an empty name; a value may be
            // empty.
            table.Put(bytes(1), bytes(1), bytes(0));
        }
        ItemTable back;
        std::string error;
        std::string text = tni::Format(table);
        ASSERT_TRUE(tni::Parse(text, back, error)) << text << error;
        EXPECT_TRUE(back == table) << text;
    }
}

}  // namespace
}  // namespace bx
