#pragma once
#include <cstdint>
#include <ctime>

#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

class DruArchive;
class DruStream;

// Local wall-clock time to the second, packed into one 32-bit word (years 1970 to 2033).
// The packed word is a storage and wire format: valid values compare chronologically as
// unsigned numbers. It carries no time zone; conversions let the C library decide daylight saving.
class DruTime : public DruObject {
public:
    // The reserved word meaning "no valid time" (unpacks to 1970-13-00 25:61:61).
    static constexpr uint32_t INVALID_VALUE = 0x03419F7D;
    enum InvalidTag { INVALID };

    using Clock = std::time_t (*)();

    DruTime();                                   // the current local time
    explicit DruTime(InvalidTag);                // the invalid value; the clock is not read
    DruTime(int year, int month, int day, int hour, int minute, int second);
    DruTime(const DruTime&) = default;
    DruTime& operator=(const DruTime&) = default;
    ~DruTime() override;

    static DruTime fromPacked(uint32_t packed);
    // Replaces the clock that DruTime() reads (tests); null restores the system clock.
    static void setClock(Clock clock);

    void set(int year, int month, int day, int hour, int minute, int second);
    void setLocal(std::time_t epoch);
    void setUtc(std::time_t epoch);
    void invalidate() { _value = INVALID_VALUE; }
    bool isValid() const;

    uint32_t packed() const { return _value; }
    void setPacked(uint32_t packed) { _value = packed; }

    unsigned year() const { return 1970 + (_value >> 26); }
    unsigned month() const { return (_value >> 22) & 0xF; }
    unsigned day() const { return (_value >> 17) & 0x1F; }
    unsigned hour() const { return (_value >> 12) & 0x1F; }
    unsigned minute() const { return (_value >> 6) & 0x3F; }
    unsigned second() const { return _value & 0x3F; }

    // Fill `out` from the fields and normalise it with mktime (weekday and day of year filled).
    // Validity is not checked.
    std::tm& toTm(std::tm& out) const;
    std::time_t toTimeT() const;
    int dayOfWeek() const;                       // 0 Sunday .. 6 Saturday

    // Month length; a month outside 1..12 is a fatal assertion.
    static int daysInMonth(int year, int month);

    void writeToArchive(DruArchive& archive) override;
    void readFromArchive(DruArchive& archive) override;
    void writeToStream(DruStream& stream) override;
    void readFromStream(DruStream& stream) override;
    DruString toString() const override;         // "2024-03-07 09:05:00"; raw fields when invalid

private:
    void setFromTm(const std::tm* fields);
    std::time_t normalise(std::tm& out) const;

    uint32_t _value;
};

}  // namespace Uvra
