/*
 * Pins down how raw request text becomes the values the server works with, mostly as tables of
 * input and expected result. The cases follow a request inward: its first line is split, the URL
 * is reduced to a path and a host, header lines are matched by name and a length is parsed.
 * Separate checks build an environment block entry by entry, and there the order of calls within a
 * test matters.
 */
#include <gtest/gtest.h>

#include "server/http/environment.h"
#include "server/http/request.h"

namespace bx {
namespace {

// Two spaces are required: the first ends the method, the second ends the URL. So "GET /" fails,
// "GET /a " passes with nothing after the second space, and a doubled space after GET gives an
// empty URL.
TEST(SplitRequestLine, Table) {
    struct Case {
        const char* name;
        std::string line;
        bool ok;
        std::string method, url;
    } cases[] = {
        {"plain_get", "GET / HTTP/1.1", true, "GET", "/"},
        {"lower_case_method_kept", "get / HTTP/1.1", true, "get", "/"},
        {"no_version_is_bad", "GET /", false, "", ""},
        {"no_space_is_bad", "GET", false, "", ""},
        {"empty_is_bad", "", false, "", ""},
        {"two_spaces_give_empty_url", "GET  /x HTTP/1.1", true, "GET", ""},
        {"long_method_cut_to_8", "PROPFINDX /a HTTP/1.1", true, "PROPFIND", "/a"},
        {"version_not_examined", "GET /a garbage and more", true, "GET", "/a"},
        {"trailing_space_empty_version", "GET /a ", true, "GET", "/a"},
        {"absolute_url", "GET http://alpha/docs/ HTTP/1.1", true, "GET", "http://alpha/docs/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestLineParts parts;
        ASSERT_EQ(SplitRequestLine(c.line, parts), c.ok);
        if (c.ok) {
            EXPECT_EQ(parts.method, c.method);
            EXPECT_EQ(parts.rawURL, c.url);
        }
    }
}

// The rows fix the order of the steps: escapes are decoded once, then pairs of dots go, then slash
// runs merge. "/..%2fetc/passwd" becomes "/../etc/passwd", "//etc/passwd" and finally
// "/etc/passwd". An odd dot survives, so "/.../a" gives "/./a". Text after a literal "?" is left
// alone.
TEST(CleanUpURL, Table) {
    struct Case {
        const char* name;
        // A std::string and not a C string, because one row holds four bytes with a NUL in the
        // middle.
        std::string raw;
        std::string hostBefore;
        CleanURLResult result;
        std::string path, host;
    } cases[] = {
        {"escaped_space", "/a%20b.html", "h", CleanURLResult::Ok, "/a b.html", "h"},
        {"escaped_dots_removed", "/x/%2E%2E/y", "h", CleanURLResult::Ok, "/x/y", "h"},
        {"lower_case_escapes", "/x/%2e%2e/y", "h", CleanURLResult::Ok, "/x/y", "h"},
        {"mixed_dot_and_escape", "/x/%2E./y", "h", CleanURLResult::Ok, "/x/y", "h"},
        {"four_dots", "/..../a", "h", CleanURLResult::Ok, "/a", "h"},
        {"three_dots_leave_one", "/.../a", "h", CleanURLResult::Ok, "/./a", "h"},
        {"dots_then_escaped_slash", "/..%2fetc/passwd", "h", CleanURLResult::Ok, "/etc/passwd", "h"},
        {"backslash_traversal", "/..\\..\\etc", "h", CleanURLResult::Ok, "/\\\\etc", "h"},
        {"five_escaped_dots_leave_one", "/.%2E.%2E./x", "h", CleanURLResult::Ok, "/./x", "h"},
        {"escaped_percent_not_decoded_again", "/a%2541", "h", CleanURLResult::Ok, "/a%41", "h"},
        {"plus_unchanged", "/a+b", "h", CleanURLResult::Ok, "/a+b", "h"},
        {"query_decoded_too", "/cgi-bin/x%3Fa=b", "h", CleanURLResult::Ok, "/cgi-bin/x?a=b", "h"},
        {"percent_at_end_is_bad", "/a%", "h", CleanURLResult::BadRequest, "", "h"},
        {"percent_one_digit_is_bad", "/a%2", "h", CleanURLResult::BadRequest, "", "h"},
        {"percent_non_hex_is_bad", "/a%zz", "h", CleanURLResult::BadRequest, "", "h"},
        {"raw_nul_is_bad", std::string("/a\0b", 4), "h", CleanURLResult::BadRequest, "", "h"},
        {"escaped_nul_is_bad", "/a%00.html", "h", CleanURLResult::BadRequest, "", "h"},
        {"absolute_url_takes_host", "http://alpha/docs/", "beta", CleanURLResult::Ok, "/docs/", "alpha"},
        {"absolute_url_any_case", "HTTP://Alpha/x", "beta", CleanURLResult::Ok, "/x", "Alpha"},
        {"absolute_url_without_path", "HTTP://alpha", "beta", CleanURLResult::Ok, "alpha", "beta"},
        {"absolute_url_spaces_after_prefix", "http://%20%20alpha/x", "", CleanURLResult::Ok, "/x", "alpha"},
        {"absolute_url_escaped_prefix", "http%3A//alpha/x", "b", CleanURLResult::Ok, "/x", "alpha"},
        {"absolute_url_traversal_in_host", "http://../etc/x", "b", CleanURLResult::Ok, "/etc/x", ""},
        {"empty_url", "", "h", CleanURLResult::Ok, "", "h"},
        {"slash_runs_become_one", "//cgi-bin///x", "h", CleanURLResult::Ok, "/cgi-bin/x", "h"},
        {"escaped_slash_runs_become_one", "/%2Fcgi-bin%2f%2Fx", "h", CleanURLResult::Ok, "/cgi-bin/x", "h"},
        {"absolute_url_slash_runs", "http://alpha//cgi-bin/x", "b", CleanURLResult::Ok, "/cgi-bin/x", "alpha"},
        {"query_kept_as_received", "/cgi-bin/x?a=%26b&c=+%25&d=..%2F", "h", CleanURLResult::Ok,
         "/cgi-bin/x?a=%26b&c=+%25&d=..%2F", "h"},
        {"query_slashes_kept", "/x?a//b", "h", CleanURLResult::Ok, "/x?a//b", "h"},
        {"bad_escape_in_query_is_kept", "/x?100%", "h", CleanURLResult::Ok, "/x?100%", "h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path, host = c.hostBefore;
        ASSERT_EQ(CleanUpURL(c.raw, path, host), c.result);
        if (c.result == CleanURLResult::Ok) {
            EXPECT_EQ(path, c.path);
        }
        // Compared for refused URLs too: a BadRequest must leave the caller's host as it was.
        EXPECT_EQ(host, c.host);
    }
}

// The header argument includes the colon, which keeps "Hostile: x" from matching "Host:". Spaces
// and tabs before the value are skipped, a trailing space is kept, and the value itself is not
// judged: "12abc" comes back whole.
TEST(MatchHeader, Table) {
    struct Case {
        const char* name;
        std::string line, header;
        bool match;
        std::string value;
    } cases[] = {
        {"exact_case", "Host: alpha", "Host:", true, "alpha"},
        {"upper_case", "HOST: beta", "Host:", true, "beta"},
        {"no_space", "Host:alpha", "Host:", true, "alpha"},
        {"many_spaces", "Host:    alpha ", "Host:", true, "alpha "},
        {"empty_value", "Host:", "Host:", true, ""},
        {"continuation_line_ignored", " Host: alpha", "Host:", false, ""},
        {"other_header", "Hostile: x", "Host:", false, ""},
        {"short_line", "Hos", "Host:", false, ""},
        {"content_length_value_whole", "Content-Length: 12abc", "Content-Length:", true, "12abc"},
        {"tab_after_the_name", "Host:\t alpha", "Host:", true, "alpha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string_view value;
        ASSERT_EQ(MatchHeader(c.line, c.header, value), c.match);
        if (c.match) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(Environment, EntriesInOrderWithRepeats) {
    Environment e;
    EXPECT_TRUE(e.Add("REMOTE_HOST", "[10.0.0.5]"));
    EXPECT_TRUE(e.Add("CONTENT_TYPE", "a"));
    EXPECT_TRUE(e.Add("CONTENT_TYPE", "b"));
    ASSERT_EQ(e.Entries().size(), 3u);
    EXPECT_EQ(e.Entries()[0], "REMOTE_HOST=[10.0.0.5]");
    EXPECT_EQ(e.Values("CONTENT_TYPE"), (std::vector<std::string_view>{"a", "b"}));
    // Each entry counts its own NUL: 22 + 1 for REMOTE_HOST and 14 + 1 for each CONTENT_TYPE, 53
    // in all. The NUL that closes the whole block is not included.
    EXPECT_EQ(e.Length(), std::string("REMOTE_HOST=[10.0.0.5]").size() + 1 + 15 * 2);
}

TEST(Environment, ValueEndsAtNul) {
    Environment e;
    // The explicit length carries the bytes after the NUL into Add; without it the view itself
    // would end at "ab".
    e.Add("X", std::string_view("ab\0cd", 5));
    EXPECT_EQ(e.Entries()[0], "X=ab");
}

TEST(Environment, EntryThatDoesNotFitIsDropped) {
    Environment e;
    // "N=" + value + NUL, plus the final NUL: exactly 4096 bytes fit.
    std::string value(EnvironmentCapacity - 4, 'v');
    // One byte too many: 2 + 4093 + 1 + 1 = 4097. The refusal must leave the block untouched, so
    // the shorter value still fits afterwards.
    EXPECT_FALSE(e.Add("N", value + "v"));
    EXPECT_EQ(e.Length(), 0u);
    EXPECT_TRUE(e.Add("N", value));
    EXPECT_EQ(e.Length() + 1, EnvironmentCapacity);
    // Even an empty value needs "A=" and a NUL, three bytes, and none are left.
    EXPECT_FALSE(e.Add("A", ""));
    e.Discard();
    EXPECT_TRUE(e.Entries().empty());
    EXPECT_EQ(e.Length(), 0u);
}

}  // namespace
}  // namespace bx

namespace bx {
namespace {

// Only spaces and tabs may surround the digits; a sign or a vertical tab is refused. A number too
// large for 64 bits becomes UINT64_MAX, not nullopt, so it still compares as larger than a 32-bit
// limit. nullopt stays distinct from a real 0.
TEST(ParseContentLength, Table) {
    struct Case {
        const char* value;
        std::optional<uint64_t> length;
    } cases[] = {
        {"39", 39},
        {" 39", 39},
        {"\t39", 39},
        {" \t 39 \t", 39},
        {"0", 0},
        {"000000000000000000000000000039", 39},
        {"4294967296", 4294967296ull},
        {"99999999999999999999999", UINT64_MAX},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"+39", std::nullopt},
        {"-1", std::nullopt},
        {"12abc", std::nullopt},
        {"3 9", std::nullopt},
        {"39,39", std::nullopt},
        {"0x27", std::nullopt},
        {"39\v", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseContentLength(c.value), c.length) << "[" << c.value << "]";
}

}  // namespace
}  // namespace bx
