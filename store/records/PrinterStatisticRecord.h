#pragma once

#include <cstdint>

namespace Uvra {

// One TB_PRINTER_STATISTIC row without its key.
struct PrinterStatisticRecord {
    uint32_t MEMORY_USED = 0;
    uint32_t MOTOR_FEEDING_USED = 0;
    uint32_t TPH_ENERGIZING = 0;
    uint32_t AUTO_CUTTER_USED = 0;
    uint32_t MEMORY_USAGE = 0;
    uint32_t MEMORY_TOTAL = 0;
    uint32_t TPH_PERCENTAGE = 0;
    uint32_t CUTTER_PERCENTAGE = 0;
};

}  // namespace Uvra
