#pragma once
#include "common/time/datetime.h"

namespace bx::test {

// A date and time value for the tables; zone 0 unless given.
inline DateTime At(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                   unsigned second = 0, int zone = 0) {
    DateTime value;
    value.year = year;
    value.month = month;
    value.day = day;
    value.hour = hour;
    value.minute = minute;
    value.second = second;
    value.zone = zone;
    return value;
}

}  // namespace bx::test
