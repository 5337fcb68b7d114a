#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// One TB_PRINTER_SERIAL row without its key.
struct PrinterSerialRecord {
    uint32_t BAUDRATE = 0;
    uint32_t DATA_LENGTH = 8;
    DruString STOP_BIT = u"1";
    DruString PARITY;
    DruString FLOW_CONTROL;
    DruString SER_SET_MOTE;  // the column's own spelling; reported as "ser_set_mode"
};

}  // namespace Uvra
