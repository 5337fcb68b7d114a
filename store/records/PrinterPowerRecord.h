#pragma once

#include <cstdint>

namespace Uvra {

// One TB_PRINTER_POWER row without its key.
struct PrinterPowerRecord {
    bool SAVE = false;
    uint32_t SAVE_TIME = 0;
    bool OFF = false;
    uint32_t OFF_TIME = 0;  // minutes
};

}  // namespace Uvra
