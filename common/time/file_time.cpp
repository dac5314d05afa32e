/*
 * Converts between a file's modification time and the packed 16-bit date and time pair, and from
 * that pair to HTTP date text. PackFileTime stores local time without a zone, so
 * FileTimeToHTTPDateInto has to borrow the zone from ClockNow before it formats in UTC. Both
 * directions fall back to the same earliest moment when a value cannot be represented.
 */
#include "common/time/calendar.h"
#include "common/time/datetime.h"

namespace bx {

namespace {

constexpr unsigned FatBaseYear = 1980;
constexpr unsigned FatLastYear = FatBaseYear + 127;  // 7 bits of years

}  // namespace

std::string FileTimeToHTTPDate(uint16_t fdate, uint16_t ftime) {
    std::string text;
    FileTimeToHTTPDateInto(fdate, ftime, text);
    return text;
}

void FileTimeToHTTPDateInto(uint16_t fdate, uint16_t ftime, std::string& out) {
    // The zone of the moment of reading applies, as for the clock itself.
    DateTime value = ClockNow();
    // The date holds day in 5 bits, month in 4 and year in 7: 23950 is 46, 12, 14, or 14 Dec 2026.
    // The time holds seconds halved in 5 bits, minute in 6 and hour in 5: 18593 is 09:05:02.
    value.day = fdate & 0x1F;
    value.month = (fdate >> 5) & 0x0F;
    value.year = FatBaseYear + (fdate >> 9);
    value.second = 2 * (ftime & 0x1F);
    value.minute = (ftime >> 5) & 0x3F;
    value.hour = ftime >> 11;
    value.fraction = 0;
    // A packed value that is not a real date or time (day or month 0, say)
    // stands for the earliest packed moment, 1980-01-01 00:00:00.
    bool valid = value.month >= 1 && value.month <= 12 && value.day >= 1 &&
                 value.day <= calendar::DaysInMonth(value.year, value.month) && value.hour <= 23 &&
                 value.minute <= 59 && value.second <= 59;
    // Checked before formatting, which steps days and indexes tables by these fields. The bits can
    // hold month 15, minute 63 or second 62. The borrowed zone stays as it is.
    if (!valid) {
        value.year = FatBaseYear;
        value.month = value.day = 1;
        value.hour = value.minute = value.second = 0;
    }
    out.clear();
    out.reserve(HTTPDatePicture.size());
    AppendDateTime(out, value, HTTPDatePicture, true);
}

void PackFileTime(time_t mtime, uint16_t& fdate, uint16_t& ftime) {
    tm local{};
    // Fails when the year does not fit in tm; the result is then 1 January 1980, 00:00:00.
    if (localtime_r(&mtime, &local) == nullptr) {
        fdate = (1 << 5) | 1;
        ftime = 0;
        return;
    }
    long long year = local.tm_year + 1900LL;
    unsigned month = static_cast<unsigned>(local.tm_mon + 1), day = static_cast<unsigned>(local.tm_mday);
    unsigned hour = static_cast<unsigned>(local.tm_hour), minute = static_cast<unsigned>(local.tm_min);
    // A leap second would pack as 30 and read back as 60, which the unpacking side refuses.
    unsigned second = static_cast<unsigned>(local.tm_sec > 59 ? 59 : local.tm_sec);
    // Clamped before packing: a year outside the range would not fit the 7 bits above the month.
    if (year < FatBaseYear) {
        year = FatBaseYear;
        month = day = 1;
        hour = minute = second = 0;
    } else if (year > FatLastYear) {
        year = FatLastYear;
        month = 12;
        day = 31;
        hour = 23;
        minute = second = 59;
    }
    fdate = static_cast<uint16_t>(((year - FatBaseYear) << 9) | (month << 5) | day);
    // Halving drops the odd second: 59 is stored as 29 and reads back as 58.
    ftime = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace bx
