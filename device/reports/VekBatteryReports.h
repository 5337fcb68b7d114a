#pragma once

#include "BatteryRecord.h"
#include "PrinterRecord.h"
#include "VekReportStep.h"

#include <cstdint>

namespace Uvra {

class Packet;
class VekBackEndServer;

// The battery-status report of both printer families, and the battery bookkeeping it shares
// with the full-info reports: the battery's row (found by its serial number, else new) with a
// history row, the printer's log rows, and the printer's battery level and serial in TB_PRINTER
// and in the printer list.
//
// Only a printer whose BATTERY_TYPE is "smart" keeps batteries; the reports of any other are
// ignored. A body that is not a JSON object stores nothing (text 125 with text 12).
//
// Stateless: made per report on the worker thread that received it; the server must outlive it.
class VekBatteryReports {
public:
    static constexpr uint32_t TEXT_BATTERY = 125;
    static constexpr uint32_t TEXT_BATTERY_CHANGED = 126;

    explicit VekBatteryReports(VekBackEndServer& server) : _server(server) {}

    void onBatteryStatus(int32_t handle, Packet& packet);

    // When the printer's log rows follow the battery's row.
    enum class Logging { ALWAYS, WHEN_STORED };
    // Adds the reported battery of the step's printer to the unit, as steps that follow step
    // `after` when it was stored (always when -1): the battery's rows, then (always, or only
    // when stored) text 125 with text 11 or 12, text 126 with the old and the new serial when
    // the printer's battery changed, and the printer's battery fields. The printer list takes
    // the battery's serial and level at once. The index of the battery rows' step.
    int32_t addBattery(const VekReportStep& step, VekReportStep::Unit& unit, const PrinterRecord& printer,
                       BatteryRecord battery, Logging logging, int32_t after);

private:
    VekBackEndServer& _server;
};

} // namespace Uvra
