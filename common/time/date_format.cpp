/*
 * Turns date fields into text by walking a picture from left to right and replacing the tokens it
 * knows; other characters are copied. FormatDateTime builds a new string through AppendDateTime,
 * which does the work on a caller's buffer. Numbers go through AppendTwoDigits, as they do in
 * ZoneText, which writes a zone offset on its own.
 */
#include <charconv>

#include "common/time/calendar.h"
#include "common/time/date_text.h"
#include "common/time/datetime.h"

namespace bx {

// Pads but never cuts: 7 gives "07", while 123 gives "123".
void AppendTwoDigits(std::string& out, unsigned value) {
    if (value < 10) out += '0';
    char digits[12];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

std::string FormatDateTime(DateTime value, std::string_view picture, bool toUTC) {
    std::string out;
    out.reserve(picture.size() + 8);
    AppendDateTime(out, value, picture, toUTC);
    return out;
}

void AppendDateTime(std::string& out, DateTime value, std::string_view picture, bool toUTC) {
    // Changes only the by-value copy. It has to run before magnitude is taken, because it sets a
    // defined zone to 0.
    if (toUTC) ToUTC(value);
    const unsigned magnitude = value.zone < 0 ? -value.zone : value.zone;
    bool zoneHoursWritten = false;
    size_t i = 0;
    auto at = [&](std::string_view token) { return picture.substr(i, token.size()) == token; };
    while (i < picture.size() && picture[i] != '\0') {
        // A longer token is tested before its own prefix; with "dd" first, "ddd" would give the
        // day number and a stray d.
        if (at("ddd")) {
            out += calendar::WeekdayNames[Weekday(value)];
            i += 3;
        } else if (at("dd")) {
            AppendTwoDigits(out, value.day);
            i += 2;
        } else if (at("mmm")) {
            out += calendar::MonthNames[calendar::MonthIndex(value.month)];
            i += 3;
        } else if (at("mm")) {
            AppendTwoDigits(out, value.month);
            i += 2;
        } else if (at("yyyy")) {
            // Two halves keep four digits for a small year: 94 gives "00" and "94".
            AppendTwoDigits(out, value.year / 100);
            AppendTwoDigits(out, value.year % 100);
            i += 4;
        } else if (at("yy")) {
            AppendTwoDigits(out, value.year % 100);
            i += 2;
        } else if (at("HH")) {
            AppendTwoDigits(out, value.hour);
            i += 2;
        } else if (at("MM")) {
            AppendTwoDigits(out, value.minute);
            i += 2;
        } else if (at("SS")) {
            AppendTwoDigits(out, value.second);
            i += 2;
        } else if (at("zz")) {
            // The first "zz" is the signed hours, every later one the minutes.
            if (value.zone != ZoneUndefined) {
                // "zzzz" is two tokens: -600 writes "+10" and then "00". The sign is the reverse
                // of the field's, because UTC = local + zone.
                if (!zoneHoursWritten) {
                    out += value.zone <= 0 ? '+' : '-';
                    AppendTwoDigits(out, magnitude / 60);
                } else {
                    AppendTwoDigits(out, magnitude % 60);
                }
            }
            zoneHoursWritten = true;
            i += 2;
        } else {
            out += picture[i++];
        }
    }
}

std::string ZoneText(int zone) {
    if (zone == ZoneUndefined) return {};
    // Sign as the zone field of the original layer: zero reads "-00:00".
    std::string out(1, zone >= 0 ? '-' : '+');
    // The sign is already written, so -330 leaves 330, which splits into 5 and 30 for "+05:30".
    const unsigned magnitude = zone < 0 ? -zone : zone;
    AppendTwoDigits(out, magnitude / 60);
    out += ':';
    AppendTwoDigits(out, magnitude % 60);
    return out;
}

}  // namespace bx
