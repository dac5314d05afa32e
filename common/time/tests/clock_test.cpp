/*
 * Tests clock readings and the texts made from them, first with a fixed test clock, then with the
 * real one and several threads. The test clock is process-wide state, so each test that sets it
 * must put the real clock back. File times are checked in both directions, with TZ set to UTC so
 * that the packed values are known. The threaded tests look for torn or stale readings while the
 * clock or the second changes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/time/datetime.h"
#include "common/time/tests/date_values.h"

namespace bx {
namespace {

using test::At;

class FixedClock : public ::testing::Test {
protected:
    // Runs after a failed expectation too, so a fixed time cannot leak into the next test.
    void TearDown() override { SetTestClock(std::nullopt); }
};

TEST_F(FixedClock, HTTPDateNowConvertsAcrossDayMonthAndYearBoundaries) {
    // The zone is what is added to reach UTC: -600 takes 02:00 on 1 March 2024 back to 29
    // February, and 300 takes 21:00 on 31 December into the new year. An undefined zone leaves the
    // time unshifted.
    struct Case {
        DateTime local;
        const char* http;
    } cases[] = {
        {At(2026, 12, 31, 23, 30, 0, -600), "Thu, 31 Dec 2026 13:30:00 GMT"},
        {At(2024, 3, 1, 2, 0, 0, -600), "Thu, 29 Feb 2024 16:00:00 GMT"},
        {At(2026, 12, 31, 21, 0, 0, 300), "Fri, 01 Jan 2027 02:00:00 GMT"},
        {At(2026, 12, 14, 22, 45, 7, 0), "Mon, 14 Dec 2026 22:45:07 GMT"},
        {At(2026, 12, 14, 22, 45, 7, ZoneUndefined), "Mon, 14 Dec 2026 22:45:07 GMT"},
    };
    for (const Case& c : cases) {
        SetTestClock(c.local);
        EXPECT_EQ(HTTPDateNow(), c.http);
        // The same moment through the general formatter must agree with the dedicated HTTP path.
        EXPECT_EQ(FormatCurrentTime(HTTPDatePicture, true), c.http);
    }
}

TEST_F(FixedClock, LogAndSyslogStampsUseLocalTime) {
    SetTestClock(At(2026, 12, 4, 9, 5, 3, -600));
    EXPECT_EQ(LogTimestamp(), "2026-12-04 09:05:03");
    std::string datagram = "<13>";
    // The stamp is appended, so the prefix already in the buffer must survive.
    AppendSyslogTimestamp(datagram);
    EXPECT_EQ(datagram, "<13>Dec  4 09:05:03");
    SetTestClock(At(2026, 12, 14, 23, 59, 59, -600));
    datagram.clear();
    AppendSyslogTimestamp(datagram);
    EXPECT_EQ(datagram, "Dec 14 23:59:59");
    EXPECT_EQ(FormatCurrentTime(CommonLogPicture, false), "[14/Dec/2026:23:59:59 +1000] ");
}

TEST_F(FixedClock, FileTimeIsTakenInTheZoneOfTheMoment) {
    // The clock stands in June and the file date in December: only the zone is taken from the
    // clock, so 09:05:02 less ten hours is 23:05:02 the day before.
    SetTestClock(At(2026, 6, 1, 12, 0, 0, -600));
    // 2026-12-14 09:05:02 local.
    uint16_t fdate = ((2026 - 1980) << 9) | (12 << 5) | 14;
    // Seconds are stored halved, so the 1 stands for :02.
    uint16_t ftime = (9 << 11) | (5 << 5) | 1;
    EXPECT_EQ(FileTimeToHTTPDate(fdate, ftime), "Sun, 13 Dec 2026 23:05:02 GMT");
    // Day or month 0 is no date: the earliest packed moment stands for it.
    SetTestClock(At(2026, 6, 1, 12, 0, 0, 0));
    EXPECT_EQ(FileTimeToHTTPDate(0, 0), "Tue, 01 Jan 1980 00:00:00 GMT");
    // Month 13 fits in the four month bits, yet is no month.
    EXPECT_EQ(FileTimeToHTTPDate(((2026 - 1980) << 9) | (13 << 5) | 1, 0), "Tue, 01 Jan 1980 00:00:00 GMT");
    // 29 February exists only in leap years, and 2023 is not one.
    EXPECT_EQ(FileTimeToHTTPDate(((2023 - 1980) << 9) | (2 << 5) | 29, 0), "Tue, 01 Jan 1980 00:00:00 GMT");
}

TEST(PackFileTime, RoundsSecondsDownAndClampsToThePackedRange) {
    // PackFileTime works in local time; a fixed TZ makes the expected fields independent of the
    // machine.
    setenv("TZ", "UTC0", 1);
    tzset();
    constexpr uint16_t Earliest = (1 << 5) | 1;
    constexpr uint16_t LatestDate = (127 << 9) | (12 << 5) | 31, LatestTime = (23 << 11) | (59 << 5) | 29;
    // 315532800 is 1980-01-01 00:00:00 UTC, and one second later still packs as 0 because seconds
    // are halved. 4354819199 is the last second of 2107; its :59 is stored as 29. Times beyond
    // either end stay at that end.
    struct Case {
        time_t mtime;
        uint16_t fdate, ftime;
    } cases[] = {
        {1797287107, ((2026 - 1980) << 9) | (12 << 5) | 14, (22 << 11) | (25 << 5) | 3},  // :07 -> :06
        {0, Earliest, 0},
        {-100000, Earliest, 0},
        {315532800, Earliest, 0},
        {315532801, Earliest, 0},
        {4354819199, LatestDate, LatestTime},
        {4354819200 + 86400 * 400LL, LatestDate, LatestTime},
    };
    for (const Case& c : cases) {
        uint16_t fdate = 0, ftime = 0;
        PackFileTime(c.mtime, fdate, ftime);
        EXPECT_EQ(fdate, c.fdate) << c.mtime;
        EXPECT_EQ(ftime, c.ftime) << c.mtime;
    }
    // Zone 0 matches the TZ used for packing, so the round trip changes nothing but the odd
    // second, :07 to :06.
    SetTestClock(At(2026, 1, 1, 0, 0, 0, 0));
    uint16_t fdate = 0, ftime = 0;
    PackFileTime(1797287107, fdate, ftime);
    EXPECT_EQ(FileTimeToHTTPDate(fdate, ftime), "Mon, 14 Dec 2026 22:25:06 GMT");
    // There is no fixture here to restore the real clock.
    SetTestClock(std::nullopt);
}

TEST(Clock, RealReadingIsAPlausibleLocalTime) {
    DateTime now = ClockNow();
    EXPECT_GE(now.year, 2024u);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    // Fractions are hundredths, so 99 is the highest.
    EXPECT_LT(now.fraction, 100u);
    auto parsed = ParseDate(HTTPDateNow());
    ASSERT_TRUE(parsed.has_value());
}

TEST(Clock, ReadingsFromManyThreadsWhileTheTestClockChanges) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Fixed and real dates have the same length, so 29 holds whichever clock a reader
                // meets.
                EXPECT_EQ(HTTPDateNow().size(), 29u);
                EXPECT_FALSE(LogTimestamp().empty());
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // The remainder keeps the day within 1..28, valid for January.
        SetTestClock(At(2026, 1, 1 + i % 28, 0, 0, 0, 0));
        SetTestClock(std::nullopt);
    }
    // Readers loop until this is set, so it has to come before the joins.
    stop = true;
    for (auto& t : readers) t.join();
}

// time() may lag the clock the server reads by a tick.
time_t RealSecond() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

// The shared text of the current second: every thread gets a whole date of
// the moment it asked, never a mix of two seconds' texts.
TEST(Clock, HTTPDateSharedByThreads) {
    std::vector<std::thread> readers;
    // Threads only count failures here; the total is checked once after they have joined.
    std::atomic<int> bad{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&bad] {
            const auto start = std::chrono::steady_clock::now();
            // 1300 ms is longer than a second, so each thread sees at least one change of the
            // shared text.
            while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1300)) {
                // Readings on both sides of the call bracket the moment it may show; a text kept
                // from an earlier second falls below before.
                const time_t before = RealSecond();
                char text[HTTPDateCapacity];
                const std::string_view date = HTTPDateNowInto(text);
                const time_t after = RealSecond();
                const std::optional<DateTime> parsed = ParseDate(date);
                if (date.size() != HTTPDatePicture.size() || !parsed) {
                    ++bad;
                    continue;
                }
                // timegm reads the fields as UTC, which matches the GMT text, and needs years
                // counted from 1900 and months from 0.
                tm utc{};
                utc.tm_year = int(parsed->year) - 1900;
                utc.tm_mon = int(parsed->month) - 1;
                utc.tm_mday = int(parsed->day);
                utc.tm_hour = int(parsed->hour);
                utc.tm_min = int(parsed->minute);
                utc.tm_sec = int(parsed->second);
                const time_t shown = timegm(&utc);
                if (shown < before || shown > after) ++bad;
            }
        });
    }
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    char text[HTTPDateCapacity];
    EXPECT_EQ(HTTPDateNow().size(), HTTPDateNowInto(text).size());
}

}  // namespace
}  // namespace bx
