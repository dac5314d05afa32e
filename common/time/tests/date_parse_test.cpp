/*
 * Checks how date texts are read, brought to UTC and compared, using literal texts. Accepted texts
 * go through one helper that parses and formats them, so a row compares plain strings, while
 * refused texts must give no value.
 */
#include <gtest/gtest.h>

#include "common/time/datetime.h"

namespace bx {
namespace {

// A refused text comes back as words that no row expects, so the row fails by comparison and the
// empty optional is never read.
std::string Utc(std::string_view text) {
    auto value = ParseDate(text);
    if (!value) return "not a date";
    EXPECT_EQ(value->zone, 0) << text;
    return FormatDateTime(*value, "yyyy-mm-dd HH:MM:SS", false);
}

TEST(ParseDate, ReadsTheLayoutsByTheSameSteps) {
    // The offset is subtracted: 08:49:37 at -05:30 becomes 14:19:37, and +13:00 moves the day back
    // to the 5th. The year 94 stays 0094, and NOV in capitals gives month 01.
    struct Case {
        const char* text;
        const char* utc;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37"},
        {"06 Nov 1994 08:49:37", "1994-11-06 08:49:37"},
        {"Sun, 06 NOV 1994 08:49:37 GMT", "1994-01-06 08:49:37"},
        {"Sun, 06 Nov 1994 08:49:37 +02:00", "1994-11-06 06:49:37"},
        {"Sun, 06 Nov 1994 08:49:37 -05:30", "1994-11-06 14:19:37"},
        {"Sun, 06 Nov 94 08:49:37 GMT", "0094-11-06 08:49:37"},
        {"Tue, 01 Mar 2022 01:00:00 +02:00", "2022-02-28 23:00:00"},
        {"Sun, 06 Nov 1994", "1994-11-06 00:00:00"},
        {"6 Dec 2026 9:5:3", "2026-12-06 09:05:03"},
        {"Sun, 06 Nov 1994 08:49:37 +13:00", "1994-11-05 19:49:37"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utc(c.text), c.utc) << c.text;
}

TEST(ParseDate, TextThatIsNotADateIsRefused) {
    // The offset limits are uneven: +13:00 is read above, but -13:00 and +13:01 are refused.
    // 4294967297 is 2^32 + 1, which would pass as hour 1 if cut to 32 bits.
    const char* cases[] = {
        "",
        "no digits at all",
        "Sun, 00 Nov 1994 08:49:37 GMT",
        "Sun, 32 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 1994 08:49:60 GMT",
        "Sun, 06 Nov 1994 08:49:37 +0200",
        "Sun, 06 Nov 1994 08:49:37 -13:00",
        "Sun, 06 Nov 1994 08:49:37 +13:01",
        "Sun, 99999999999999999999 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 4294967297:00:00 GMT",
    };
    for (const char* text : cases) EXPECT_FALSE(ParseDate(text).has_value()) << text;
}

TEST(CompareDateTexts, EqualTextsAreEqualAndNonDatesGiveNothing) {
    const char* text = "Mon, 14 Dec 2026 22:45:07 GMT";
    EXPECT_EQ(CompareDateTexts(text, text), 0);
    EXPECT_EQ(CompareDateTexts("Mon, 14 Dec 2026 22:45:06 GMT", text), -1);
    // 00:45:07 at +02:00 is 22:45:07 UTC on the day before, the same instant as text.
    EXPECT_EQ(CompareDateTexts("Tue, 15 Dec 2026 00:45:07 +02:00", text), 0);
    EXPECT_EQ(CompareDateTexts("Tue, 15 Dec 2026 00:45:08 +02:00", text), 1);
    EXPECT_FALSE(CompareDateTexts("garbage", text).has_value());
    EXPECT_FALSE(CompareDateTexts(text, "Mon, 14 Dec 2026 25:00:00 GMT").has_value());
}

}  // namespace
}  // namespace bx
