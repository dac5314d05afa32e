#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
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

namespace {

// The HTTP date of the current second, shared by every thread: the first to
// see a new second formats it, the others copy it without a lock. A
// sequence count, odd while the text is rewritten, tells a copy taken
// during a rewrite, which is then dropped.
struct SharedHTTPDate {
    static constexpr size_t Words = HTTPDateCapacity / sizeof(uint64_t);
    std::atomic<uint64_t> sequence{0};
    std::atomic<int64_t> second{-1};
    std::atomic<uint64_t> length{0};
    std::atomic<uint64_t> text[Words] = {};
};
SharedHTTPDate sharedDate;

size_t CopySharedDate(int64_t second, char (&out)[HTTPDateCapacity]) {
    const uint64_t before = sharedDate.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0 || sharedDate.second.load(std::memory_order_relaxed) != second) return 0;
    uint64_t words[SharedHTTPDate::Words];
    for (size_t i = 0; i < SharedHTTPDate::Words; ++i) words[i] = sharedDate.text[i].load(std::memory_order_relaxed);
    const uint64_t length = sharedDate.length.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sharedDate.sequence.load(std::memory_order_relaxed) != before) return 0;
    std::memcpy(out, words, sizeof words);
    return static_cast<size_t>(length);
}

void PublishSharedDate(int64_t second, std::string_view text) {
    uint64_t before = sharedDate.sequence.load(std::memory_order_relaxed);
    // Another thread at it publishes the same second.
    if ((before & 1) != 0 || !sharedDate.sequence.compare_exchange_strong(before, before + 1, std::memory_order_relaxed))
        return;
    std::atomic_thread_fence(std::memory_order_release);
    uint64_t words[SharedHTTPDate::Words] = {};
    std::memcpy(words, text.data(), text.size());
    sharedDate.second.store(second, std::memory_order_relaxed);
    sharedDate.length.store(text.size(), std::memory_order_relaxed);
    for (size_t i = 0; i < SharedHTTPDate::Words; ++i) sharedDate.text[i].store(words[i], std::memory_order_relaxed);
    sharedDate.sequence.store(before + 2, std::memory_order_release);
}

std::string_view CopyInto(const std::string& text, char (&out)[HTTPDateCapacity]) {
    const size_t length = std::min(text.size(), HTTPDateCapacity);
    std::memcpy(out, text.data(), length);
    return std::string_view(out, length);
}

}  // namespace

std::string_view HTTPDateNowInto(char (&out)[HTTPDateCapacity]) {
    if (auto fixed = TestClock()) return CopyInto(FormatDateTime(*fixed, HTTPDatePicture, true), out);
    const timespec now = ReadSystemClock();
    if (size_t length = CopySharedDate(now.tv_sec, out)) return std::string_view(out, length);
    std::string_view text = CopyInto(FormatDateTime(LocalReading(now), HTTPDatePicture, true), out);
    PublishSharedDate(now.tv_sec, text);
    return text;
}

std::string HTTPDateNow() {
    char text[HTTPDateCapacity];
    return std::string(HTTPDateNowInto(text));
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
