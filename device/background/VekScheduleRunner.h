#pragma once

#include <cstdint>

namespace Uvra {

// What the scheduler asks of the device server: the device server implements this seam.
// Calls come from the scheduler's thread without any scheduler lock held; their results are
// not looked at, and a call that throws is dropped.
class VekScheduleRunner {
public:
    virtual ~VekScheduleRunner() = default;

    // Offers the printer its power-on schedule; repeated every scheduler round until the printer
    // confirms it (`VekScheduler::removePowerOn`). Nothing is sent to a printer that is offline.
    virtual void registerPowerOnSchedule(uint64_t printerKey, uint64_t scheduleKey) = 0;
    // Starts one due run of the schedule on its printers.
    virtual void runSchedule(uint64_t scheduleKey) = 0;
};

}  // namespace Uvra
