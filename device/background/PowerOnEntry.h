#pragma once

#include <cstdint>

namespace Uvra {

// One TB_SCHEDULE_POWERON row: a schedule that a printer is to run at each power-on.
struct PowerOnEntry {
    uint64_t scheduleKey = 0;
    uint64_t printerKey = 0;

    bool operator==(const PowerOnEntry&) const = default;
};

}  // namespace Uvra
