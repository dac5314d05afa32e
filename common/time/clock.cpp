#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "common/time/calendar.h"
#include "common/time/date_text.h"
#include "common/time/datetime.h"

namespace bx {

namespace {

// Clock fractions are hundredths of a second.
constexpr long NanosecondsPerFraction = 10'000'000;

std::atomic<bool> testClockActive{false};
std::mutex testClockLock;
DateTime testClockValue;

// The system has a zone setting when TZ is set (even empty, which means UTC)
// or /etc/localtime exists; otherwise the zone of every reading is undefined.
bool SystemHasZone() {
    static const bool hasZone = [] {
        tzset();
        return std::getenv("TZ") != nullptr || access("/etc/localtime", F_OK) == 0;
    }();
    return hasZone;
}

std::optional<DateTime> TestClock() {
    if (!testClockActive.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard<std::mutex> guard(testClockLock);
    if (!testClockActive.load(std::memory_order_relaxed)) return std::nullopt;
    return testClockValue;
}

timespec ReadSystemClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Local reading of one moment; the broken-down time is kept per thread for
// the current second, so most readings cost no localtime_r.
DateTime LocalReading(const timespec& now) {
    thread_local time_t cachedSecond = -1;
    thread_local DateTime cached;
    if (now.tv_sec != cachedSecond) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        cached.year = static_cast<unsigned>(local.tm_year + 1900);
        cached.month = static_cast<unsigned>(local.tm_mon + 1);
        cached.day = static_cast<unsigned>(local.tm_mday);
        cached.hour = static_cast<unsigned>(local.tm_hour);
        cached.minute = static_cast<unsigned>(local.tm_min);
        cached.second = static_cast<unsigned>(local.tm_sec > 59 ? 59 : local.tm_sec);
        cached.zone = SystemHasZone() ? static_cast<int>(-local.tm_gmtoff / 60) : ZoneUndefined;
        cached.summerTime = local.tm_isdst > 0;
        cachedSecond = now.tv_sec;
    }
    DateTime value = cached;
    value.fraction = static_cast<unsigned>(now.tv_nsec / NanosecondsPerFraction);
    return value;
}

}  // namespace

DateTime ClockNow() {
    if (auto fixed = TestClock()) return *fixed;
    return LocalReading(ReadSystemClock());
}

void SetTestClock(std::optional<DateTime> fixed) {
    std::lock_guard<std::mutex> guard(testClockLock);
    if (fixed) testClockValue = *fixed;
    testClockActive.store(fixed.has_value(), std::memory_order_release);
}

std::string FormatCurrentTime(std::string_view picture, bool toUTC) {
    return FormatDateTime(ClockNow(), picture, toUTC);
}

std::string HTTPDateNow() {
    if (auto fixed = TestClock()) return FormatDateTime(*fixed, HTTPDatePicture, true);
    // Every response carries this text: format it once per second per thread.
    thread_local time_t cachedSecond = -1;
    thread_local std::string cachedText;
    timespec now = ReadSystemClock();
    if (now.tv_sec != cachedSecond) {
        cachedText = FormatDateTime(LocalReading(now), HTTPDatePicture, true);
        cachedSecond = now.tv_sec;
    }
    return cachedText;
}

std::string TimeZoneText() { return ZoneText(ClockNow().zone); }

std::string LogTimestamp() { return FormatDateTime(ClockNow(), "yyyy-mm-dd HH:MM:SS", false); }

void AppendSyslogTimestamp(std::string& buffer) {
    DateTime now = ClockNow();
    buffer += calendar::MonthNames[calendar::MonthIndex(now.month)];
    buffer += ' ';
    // RFC 3164: the day is padded with a blank, not a zero.
    if (now.day < 10) {
        buffer += ' ';
        buffer += static_cast<char>('0' + now.day);
    } else {
        AppendTwoDigits(buffer, now.day);
    }
    buffer += ' ';
    AppendTwoDigits(buffer, now.hour);
    buffer += ':';
    AppendTwoDigits(buffer, now.minute);
    buffer += ':';
    AppendTwoDigits(buffer, now.second);
}

}  // namespace bx
