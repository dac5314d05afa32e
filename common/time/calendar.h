#pragma once
// Calendar tables and day stepping shared by the date texts and the parser.
#include <array>
#include <string_view>

#include "common/time/datetime.h"

namespace bx::calendar {

inline constexpr std::array<std::string_view, 12> MonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
inline constexpr std::array<std::string_view, 7> WeekdayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Every fourth year, no century rule: exact from 1901 to 2099.
inline bool IsLeap(unsigned year) { return year % 4 == 0; }
unsigned DaysInMonth(unsigned year, unsigned month);
// Month clamped into 1..12 so that a stray value never indexes past a table.
inline unsigned MonthIndex(unsigned month) { return month >= 1 && month <= 12 ? month - 1 : 0; }

void StepDayForward(DateTime& value);
void StepDayBack(DateTime& value);

}  // namespace bx::calendar
