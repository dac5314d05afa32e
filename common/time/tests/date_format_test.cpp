/*
 * Checks the pure date functions against tables of known results: weekday, picture formatting,
 * zone signs, the shift to UTC and comparison. Values are passed in directly, except that
 * TimeZoneText reads the clock and so needs the test clock set. Most tables sit on edges, such as
 * leap days, year ends and an undefined zone, where the carry logic could slip.
 */
#include <gtest/gtest.h>

#include "common/time/datetime.h"
#include "common/time/tests/date_values.h"

namespace bx {
namespace {

using test::At;

TEST(Weekday, MatchesTheCalendar) {
    // 1901 and 2099 are the ends of the range where every fourth year is a leap year. 2000 and
    // 2028 fall alike because weekdays repeat after 28 years there; 29 February and 1 March 2024
    // check the leap day count.
    struct Case {
        unsigned year, month, day, weekday;
    } cases[] = {
        {2000, 1, 1, 6},  {2028, 1, 1, 6}, {2026, 12, 14, 1}, {1901, 1, 1, 2}, {2099, 12, 31, 4},
        {2024, 2, 29, 4}, {2024, 3, 1, 5}, {2023, 3, 1, 3},   {1980, 1, 1, 2}, {1994, 11, 6, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Weekday(At(c.year, c.month, c.day)), c.weekday) << c.year << "-" << c.month << "-" << c.day;
    }
    EXPECT_EQ(FormatDateTime(At(2000, 1, 1), "ddd", false), "Sat");
    EXPECT_EQ(FormatDateTime(At(2028, 1, 1), "ddd", false), "Sat");
    EXPECT_EQ(FormatDateTime(At(2026, 12, 14), "ddd", false), "Mon");
}

TEST(FormatDateTime, LongestTokenWinsAndOthersAreLiterals) {
    DateTime v = At(2026, 3, 4, 5, 6, 7, -600);
    // "dddd" is "ddd" plus a literal d, and "yyy" is "yy" plus a literal y. Single letters are no
    // tokens and come out unchanged.
    struct Case {
        const char* picture;
        const char* expected;
    } cases[] = {
        {"ddd dd mmm mm yyyy yy", "Wed 04 Mar 03 2026 26"},
        {"dddd", "Wedd"},
        {"mmmm", "Marm"},
        {"yyy", "26y"},
        {"HH:MM:SS GMT", "05:06:07 GMT"},
        {"d m y H M S z", "d m y H M S z"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDateTime(v, c.picture, false), c.expected) << c.picture;
    // A NUL ends the picture.
    EXPECT_EQ(FormatDateTime(v, std::string_view("dd\0mm", 5), false), "04");
    EXPECT_EQ(FormatDateTime(At(94, 1, 2), "yyyy", false), "0094");
}

TEST(FormatDateTime, ZoneFieldsAndTimeZoneTextFollowTheirSignConventions) {
    // Both texts reverse the sign of the field, but they differ at zero: the picture gives plus,
    // TimeZoneText minus. An undefined zone gives no text in either.
    struct Case {
        int zone;
        const char* zzzz;
        const char* zoneText;
    } cases[] = {
        {-600, "+1000", "+10:00"}, {300, "-0500", "-05:00"}, {-330, "+0530", "+05:30"},
        {0, "+0000", "-00:00"},    {ZoneUndefined, "", ""},
    };
    for (const Case& c : cases) {
        DateTime v = At(2026, 12, 14, 9, 5, 3, c.zone);
        EXPECT_EQ(FormatDateTime(v, "zzzz", false), c.zzzz) << c.zone;
        SetTestClock(v);
        EXPECT_EQ(TimeZoneText(), c.zoneText) << c.zone;
    }
    // Puts the real clock back for the tests that follow.
    SetTestClock(std::nullopt);
    EXPECT_EQ(FormatDateTime(At(2026, 12, 14, 9, 5, 3, -60), CommonLogPicture, false), "[14/Dec/2026:09:05:03 +0100] ");
}

TEST(ToUTC, StepsAcrossDayMonthAndYearBoundaries) {
    // Both carries are covered: 00:10 with -330 borrows an hour and then a day, month and year,
    // while 23:45 with 30 makes minute 75, so 00:15 on 1 May. The 2023 and 2024 rows differ only
    // in the length of February.
    struct Case {
        DateTime local;
        DateTime utc;
    } cases[] = {
        {At(2026, 12, 31, 23, 30, 0, -600), At(2026, 12, 31, 13, 30)},
        {At(2024, 3, 1, 2, 0, 0, -600), At(2024, 2, 29, 16, 0)},
        {At(2023, 3, 1, 2, 0, 0, -600), At(2023, 2, 28, 16, 0)},
        {At(2026, 12, 31, 21, 0, 0, 300), At(2027, 1, 1, 2, 0)},
        {At(2026, 1, 1, 0, 10, 0, -330), At(2025, 12, 31, 18, 40)},
        {At(2026, 4, 30, 23, 45, 0, 30), At(2026, 5, 1, 0, 15)},
        {At(2024, 2, 28, 23, 0, 0, 120), At(2024, 2, 29, 1, 0)},
        {At(2026, 6, 1, 0, 0, 0, 0), At(2026, 6, 1, 0, 0)},
    };
    for (const Case& c : cases) {
        DateTime v = c.local;
        ToUTC(v);
        EXPECT_EQ(v.zone, 0);
        EXPECT_EQ(CompareDateTimes(v, c.utc), 0) << FormatDateTime(v, "yyyy-mm-dd HH:MM", false);
    }
    // Without a known zone there is nothing to add, so the value must come back unchanged.
    DateTime undefined = At(2026, 1, 1, 0, 0, 0, ZoneUndefined);
    ToUTC(undefined);
    EXPECT_EQ(undefined.zone, ZoneUndefined);
    EXPECT_EQ(undefined.hour, 0u);
}

TEST(CompareDateTimes, ConvertsDifferingZonesAndComparesFieldsInOrder) {
    // 10:00 with zone -600 is 00:00 in UTC, so the two are the same moment.
    EXPECT_EQ(CompareDateTimes(At(2026, 1, 1, 10, 0, 0, -600), At(2026, 1, 1, 0, 0, 0, 0)), 0);
    EXPECT_EQ(CompareDateTimes(At(2026, 1, 1), At(2026, 1, 2)), -1);
    // The year decides before month and day, although 12 and 31 are larger than 1 and 1.
    EXPECT_EQ(CompareDateTimes(At(2027, 1, 1), At(2026, 12, 31)), 1);
    DateTime a = At(2026, 1, 1), b = a;
    // With all other fields equal, the fraction alone decides.
    b.fraction = 1;
    EXPECT_EQ(CompareDateTimes(a, b), -1);
}

}  // namespace
}  // namespace bx
