#pragma once

#include <cstdint>

namespace Uvra {

// One due run of a schedule: the schedule's key and its due time in seconds since 1970.
struct ScheduleOccurrence {
    uint64_t scheduleKey = 0;
    uint32_t time = 0;

    bool operator==(const ScheduleOccurrence&) const = default;
};

}  // namespace Uvra
