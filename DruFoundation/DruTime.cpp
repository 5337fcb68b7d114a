/*
 * Keeps a calendar time in one 32-bit word and converts it to and from C library times, archives,
 * streams and text. The calendar and epoch setters meet in set, which checks the fields and leaves
 * the invalid word when one is out of range. fromPacked and the readers store a raw word
 * unchecked, which is why isValid tests the fields again. Conversions back go through normalise
 * and mktime.
 */
#include "DruTime.h"

#include <atomic>
#include <cstdio>

#include "DruArchive.h"
#include "DruAssert.h"
#include "DruStream.h"
#include "DruTimeFormatter.h"

namespace Uvra {

namespace {

std::atomic<DruTime::Clock> g_clock{nullptr};

std::time_t readClock() {
    // Loaded once, so a setClock(nullptr) on another thread cannot come between the test and the
    // call.
    DruTime::Clock clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : std::time(nullptr);
}

// Cumulative days before each month of a common year.
constexpr int kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

DruTime::DruTime() : _value(INVALID_VALUE) {
    setLocal(readClock());
}

DruTime::DruTime(InvalidTag) : _value(INVALID_VALUE) {}

DruTime::DruTime(int year, int month, int day, int hour, int minute, int second)
    : _value(INVALID_VALUE) {
    set(year, month, day, hour, minute, second);
}

DruTime::~DruTime() = default;

DruTime DruTime::fromPacked(uint32_t packed) {
    DruTime time(INVALID);
    time._value = packed;
    return time;
}

void DruTime::setClock(Clock clock) {
    g_clock.store(clock, std::memory_order_release);
}

int DruTime::daysInMonth(int year, int month) {
    DRUASSERT(1 <= month && month <= 12, "");
    // The difference of neighbouring entries is the month's length: March is 90 - 59 = 31,
    // February 59 - 31 = 28, or 29 in a leap year.
    int days = kDaysBefore[month] - kDaysBefore[month - 1];
    return (month == 2 && isLeapYear(year)) ? days + 1 : days;
}

void DruTime::set(int year, int month, int day, int hour, int minute, int second) {
    // Set first, so each early return below leaves the object invalid instead of keeping its old
    // time.
    _value = INVALID_VALUE;
    // The unsigned cast tests both ends at once: 1969 gives -1, which turns into a huge number,
    // and 63 is the most the six year bits hold.
    if (static_cast<unsigned>(year - 1970) > 63) return;
    if (static_cast<unsigned>(month - 1) > 11) return;
    // Must follow the month check, since daysInMonth asserts on a month outside 1 to 12.
    if (day < 1 || day > daysInMonth(year, month)) return;
    if (static_cast<unsigned>(hour) > 23 || static_cast<unsigned>(minute) > 59 ||
        static_cast<unsigned>(second) > 59) {
        return;
    }
    // Larger units take higher bits, which makes unsigned order chronological. 2024-03-07 09:05:00
    // packs 54, 3, 7, 9, 5 and 0 into 3637416256.
    _value = (static_cast<uint32_t>(year - 1970) << 26) | (static_cast<uint32_t>(month) << 22) |
             (static_cast<uint32_t>(day) << 17) | (static_cast<uint32_t>(hour) << 12) |
             (static_cast<uint32_t>(minute) << 6) | static_cast<uint32_t>(second);
}

void DruTime::setFromTm(const std::tm* fields) {
    if (!fields) {
        invalidate();
        return;
    }
    set(fields->tm_year + 1900, fields->tm_mon + 1, fields->tm_mday, fields->tm_hour,
        fields->tm_min, fields->tm_sec);
}

void DruTime::setLocal(std::time_t epoch) {
    std::tm fields{};
    // A negative epoch becomes a null tm and so the invalid value. West of UTC, an epoch of 0 is
    // still 1969 in local time, and set rejects that year.
    setFromTm(epoch < 0 ? nullptr : localtime_r(&epoch, &fields));
}

void DruTime::setUtc(std::time_t epoch) {
    std::tm fields{};
    setFromTm(epoch < 0 ? nullptr : gmtime_r(&epoch, &fields));
}

bool DruTime::isValid() const {
    unsigned m = month();
    // Checked before daysInMonth, which would assert on the 0 or 13 to 15 that four bits can also
    // hold. The year needs no test, as its six bits span exactly 1970 to 2033.
    if (m < 1 || m > 12) return false;
    unsigned d = day();
    if (d < 1 || d > static_cast<unsigned>(daysInMonth(static_cast<int>(year()), static_cast<int>(m)))) {
        return false;
    }
    return hour() <= 23 && minute() <= 59 && second() <= 59;
}

std::time_t DruTime::normalise(std::tm& out) const {
    out = std::tm{};
    // tm_year counts from 1900 and the packed year from 1970, so 2024 is stored as 54 and becomes
    // 124.
    out.tm_year = static_cast<int>(_value >> 26) + 70;
    out.tm_mon = static_cast<int>(month()) - 1;
    out.tm_mday = static_cast<int>(day());
    out.tm_hour = static_cast<int>(hour());
    out.tm_min = static_cast<int>(minute());
    out.tm_sec = static_cast<int>(second());
    out.tm_isdst = -1;  // daylight saving is the C library's decision
    // mktime carries out-of-range fields over instead of failing: the invalid word, 1970-13-00
    // 25:61:61, comes out as 1971-01-01 02:02:01. Callers that care must ask isValid first.
    return std::mktime(&out);
}

std::tm& DruTime::toTm(std::tm& out) const {
    normalise(out);
    return out;
}

std::time_t DruTime::toTimeT() const {
    std::tm fields{};
    return normalise(fields);
}

int DruTime::dayOfWeek() const {
    std::tm fields{};
    return toTm(fields).tm_wday;
}

void DruTime::writeToArchive(DruArchive& archive) {
    archive.writeUInt32(1, _value);
}

void DruTime::readFromArchive(DruArchive& archive) {
    archive.readUInt32(1, _value);  // no item leaves the word as it was
}

void DruTime::writeToStream(DruStream& stream) {
    stream.writeUint32(_value);
}

void DruTime::readFromStream(DruStream& stream) {
    stream.readUint32(_value);
}

DruString DruTime::toString() const {
    if (!isValid()) {
        char text[64];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", year(), month(), day(),
                      hour(), minute(), second());
        return DruString(text);
    }
    static const DruTimeFormatter formatter(DruString(u"%Y-%m-%d %H:%M:%S"), DruString(),
                                            DruString());
    return formatter.formatTime(*this);
}

}  // namespace Uvra
