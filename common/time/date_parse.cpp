/*
 * Reads a date text in one forward pass and yields its fields, shifted by any zone offset found at
 * the end. ParseDate drives a Scanner, whose position only moves forward, so the calls must follow
 * the order of the text: day, month, year, time, offset. CompareDateTexts parses both texts and
 * orders the results.
 */
#include "common/time/calendar.h"
#include "common/time/datetime.h"

namespace bx {

namespace {

// Digit runs saturate here so that a long run cannot wrap into range.
constexpr unsigned DigitRunCap = 1000000;

// A cursor over text it does not own, so the text must outlive it. At the end of the text its
// methods read nothing and do not fail, which lets ParseDate leave absent parts to their zero
// reading.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool SkipToDigit() {
        while (pos_ < text_.size() && !IsDigit(text_[pos_])) ++pos_;
        return pos_ < text_.size();
    }
    void SkipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    // An empty run reads as 0.
    unsigned Digits() {
        unsigned value = 0;
        while (pos_ < text_.size() && IsDigit(text_[pos_])) {
            // Capping after each digit keeps the next step at 10000009 at most, far from overflow.
            value = value * 10 + static_cast<unsigned>(text_[pos_++] - '0');
            if (value > DigitRunCap) value = DigitRunCap;
        }
        return value;
    }
    bool Skip(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::string_view Take(size_t n) {
        std::string_view part = text_.substr(pos_, n);
        pos_ += part.size();
        return part;
    }

private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<DateTime> ParseDate(std::string_view text) {
    Scanner in(text);
    DateTime value;
    // Passes over a leading weekday name: in "Mon, 14 Dec 2026" the scan stops at the 1.
    if (!in.SkipToDigit()) return std::nullopt;
    value.day = in.Digits();
    if (value.day < 1 || value.day > 31) return std::nullopt;

    in.SkipBlanks();
    std::string_view month = in.Take(3);
    value.month = 1;  // an unknown name reads as January
    for (unsigned m = 0; m < calendar::MonthNames.size(); ++m) {
        if (month == calendar::MonthNames[m]) {
            value.month = m + 1;
            break;
        }
    }

    in.SkipBlanks();
    value.year = in.Digits();
    in.SkipBlanks();
    // A text that ends after the year gets 00:00:00, since each empty run is 0 and the colons are
    // optional.
    value.hour = in.Digits();
    in.Skip(':');
    value.minute = in.Digits();
    in.Skip(':');
    value.second = in.Digits();
    if (value.hour > 23 || value.minute > 59 || value.second > 59) return std::nullopt;

    value.fraction = 0;
    in.SkipBlanks();
    bool plus = false;
    if (in.Skip('+')) {
        plus = true;
    } else {
        in.Skip('-');
    }
    // With "GMT" here no sign and no digits are found, so the offset is 0.
    unsigned zoneHours = in.Digits();
    if (zoneHours > 720) return std::nullopt;
    in.Skip(':');
    int zone = static_cast<int>(zoneHours * 60 + in.Digits());
    // The field is what must be added to reach UTC, so "+10:00" is 600 and becomes -600; 09:05 on
    // the 14th then turns into 23:05 on the 13th.
    if (plus) zone = -zone;
    if (zone < -780 || zone > 720) return std::nullopt;
    value.zone = zone;
    if (value.zone != 0) ToUTC(value);
    return value;
}

std::optional<int> CompareDateTexts(std::string_view a, std::string_view b) {
    auto left = ParseDate(a);
    auto right = ParseDate(b);
    if (!left || !right) return std::nullopt;
    // Offsets are already applied, so "14 Dec 2026 10:00:00 +10:00" and "14 Dec 2026 00:00:00"
    // compare as 0.
    return CompareDateTimes(*left, *right);
}

}  // namespace bx
