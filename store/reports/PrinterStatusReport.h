#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// The fields of a printer-status report.
struct PrinterStatusReport {
    DruString status;        // "printer_status"
    DruString cashDrawer;    // "cashdrawer"
    uint32_t batteryLevel = 0;  // "battery_level"
};

}  // namespace Uvra
