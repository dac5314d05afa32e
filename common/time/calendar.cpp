/*
 * Works on broken-down date fields: it finds the weekday, moves a local time to UTC and orders two
 * values. ToUTC adds the zone offset to hour and minute, then calls a stepping function for each
 * day it crosses, and that carries into month and year. CompareDateTimes converts its own copies,
 * and only when the two zones differ.
 */
#include "common/time/calendar.h"

namespace bx {
namespace calendar {

namespace {
constexpr std::array<unsigned, 12> DaysPerMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::array<unsigned, 12> DaysBeforeMonth = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
}  // namespace

unsigned DaysInMonth(unsigned year, unsigned month) {
    unsigned index = MonthIndex(month);
    return DaysPerMonth[index] + (index == 1 && IsLeap(year) ? 1 : 0);
}

void StepDayForward(DateTime& value) {
    if (value.day < DaysInMonth(value.year, value.month)) {
        ++value.day;
        return;
    }
    value.day = 1;
    if (value.month < 12) {
        ++value.month;
    } else {
        value.month = 1;
        ++value.year;
    }
}

void StepDayBack(DateTime& value) {
    if (value.day > 1) {
        --value.day;
        return;
    }
    if (value.month > 1) {
        --value.month;
    } else {
        value.month = 12;
        --value.year;
    }
    // Read after month and year have moved: from 1 March 2024 the month is now 2, whose length is
    // 29.
    value.day = DaysInMonth(value.year, value.month);
}

}  // namespace calendar

unsigned Weekday(const DateTime& value) {
    unsigned y = value.year;
    // Four years are 1461 days and shift the weekday by 5; the 1 added for later years of a cycle
    // is the leap day. For 14 Dec 2026 start is 2, then 5; n is 334 + 13 = 347, and (347 + 5 + 6)
    // % 7 = 1, Monday.
    unsigned start = ((y / 4) * 5 + 6) % 7;
    if (y % 4 != 0) start = (start + y % 4 + 1) % 7;
    unsigned n = calendar::DaysBeforeMonth[calendar::MonthIndex(value.month)] + value.day - 1;
    if (calendar::IsLeap(y) && value.month >= 3) ++n;
    return (n + start + 6) % 7;
}

void ToUTC(DateTime& value) {
    if (value.zone == ZoneUndefined) return;
    int magnitude = value.zone < 0 ? -value.zone : value.zone;
    int sign = value.zone < 0 ? -1 : 1;
    int hour = static_cast<int>(value.hour) + sign * (magnitude / 60);
    int minute = static_cast<int>(value.minute) + sign * (magnitude % 60);
    // The offset adds at most 59 either way, so one carry is enough: 00:10 with zone -330 gives -5
    // and -20, then -6 and 40, and ends as 18:40 the day before.
    if (minute > 59) {
        minute -= 60;
        ++hour;
    } else if (minute < 0) {
        minute += 60;
        --hour;
    }
    while (hour >= 24) {
        hour -= 24;
        calendar::StepDayForward(value);
    }
    while (hour < 0) {
        hour += 24;
        calendar::StepDayBack(value);
    }
    value.hour = static_cast<unsigned>(hour);
    value.minute = static_cast<unsigned>(minute);
    value.zone = 0;
}

int CompareDateTimes(DateTime a, DateTime b) {
    if (a.zone != b.zone) {
        ToUTC(a);
        ToUTC(b);
    }
    // A value with an undefined zone was left alone by ToUTC, so its fields are compared as they
    // stand.
    const unsigned left[] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.fraction};
    const unsigned right[] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.fraction};
    for (unsigned i = 0; i < 7; ++i) {
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace bx
