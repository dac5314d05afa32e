#pragma once
// Dates and times in the HTTP, common-log, transaction-log and syslog forms.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace bx {

struct DateTime {
    unsigned year = 1980, month = 1, day = 1;
    unsigned hour = 0, minute = 0, second = 0;
    unsigned fraction = 0;  // compared last, never formatted
    int zone = -1;          // minutes, UTC = local + zone; -1 undefined
    bool summerTime = false;
};

inline constexpr int ZoneUndefined = -1;
inline constexpr std::string_view HTTPDatePicture = "ddd, dd mmm yyyy HH:MM:SS GMT";
inline constexpr std::string_view CommonLogPicture = "[dd/mmm/yyyy:HH:MM:SS zzzz] ";

// Clock reading: local time with the zone of the moment (undefined when the
// system has no zone setting: TZ unset and no /etc/localtime). Fractions are
// hundredths of a second. Tests may override the clock.
DateTime ClockNow();
void SetTestClock(std::optional<DateTime> fixed);  // nullopt: the real clock

std::string FormatDateTime(DateTime value, std::string_view picture, bool toUTC);
// The same text appended to out (no allocation once out has room for it).
void AppendDateTime(std::string& out, DateTime value, std::string_view picture, bool toUTC);
std::string FormatCurrentTime(std::string_view picture, bool toUTC);
std::string HTTPDateNow();
// The same text written into out; the view is of out. The text is formatted
// once a second and shared by every thread.
inline constexpr size_t HTTPDateCapacity = 32;
std::string_view HTTPDateNowInto(char (&out)[HTTPDateCapacity]);
// Packed FAT date/time (local) -> "ddd, dd mmm yyyy HH:MM:SS GMT". A packed
// value that is no real date or time (day or month 0) reads as 1980-01-01 00:00:00.
std::string FileTimeToHTTPDate(uint16_t fdate, uint16_t ftime);
// The same text into out, whose buffer is kept.
void FileTimeToHTTPDateInto(uint16_t fdate, uint16_t ftime, std::string& out);
// Packed FAT date and time of a local mtime (seconds rounded down to even, clamped to 1980..2107).
void PackFileTime(time_t mtime, uint16_t& fdate, uint16_t& ftime);
std::string TimeZoneText();                       // "+10:00", "" when undefined
std::string LogTimestamp();                       // "2026-12-14 09:05:03"
void AppendSyslogTimestamp(std::string& buffer);  // appends "Dec  4 09:05:03"

unsigned Weekday(const DateTime& value);  // 0 Sunday
void ToUTC(DateTime& value);
// nullopt for text that is not a date (no digit, a field out of range);
// the result is in UTC (zone 0).
std::optional<DateTime> ParseDate(std::string_view text);
int CompareDateTimes(DateTime a, DateTime b);  // -1, 0, +1
// nullopt when either text is not a date.
std::optional<int> CompareDateTexts(std::string_view a, std::string_view b);

}  // namespace bx
