#pragma once
// Helpers shared by the date-text files of this module.
#include <string>

namespace bx {

void AppendTwoDigits(std::string& out, unsigned value);  // leading zero below 10
std::string ZoneText(int zone);                          // "+10:00" for -600; "" when undefined

}  // namespace bx
