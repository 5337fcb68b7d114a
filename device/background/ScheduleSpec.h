#pragma once

#include <bitset>
#include <cstdint>
#include <ctime>

namespace Uvra {

// The timing of one schedule row as the scheduler reads it; built while the row is expanded
// into due runs, then dropped. Times are seconds since 1970, `NO_TIME` when the row's value
// does not convert.
struct ScheduleSpec {
    static constexpr std::time_t NO_TIME = -1;

    enum Type { UNKNOWN_TYPE = -1, POWER_ON = 0, ONCE = 1, REPEAT = 2 };
    enum Unit { UNKNOWN_UNIT = -1, DAILY = 0, WEEKLY = 1, MONTHLY = 2 };

    uint64_t key = 0;
    int type = UNKNOWN_TYPE;
    int unit = UNKNOWN_UNIT;
    std::time_t time = NO_TIME;
    std::time_t start = NO_TIME;
    std::time_t end = NO_TIME;
    std::bitset<7> weekdays;    // 0 Sunday .. 6 Saturday
    std::bitset<32> monthDays;  // 1..31 (days outside that range can never match, so are not kept)
    std::bitset<13> months;     // 1..12
};

}  // namespace Uvra
