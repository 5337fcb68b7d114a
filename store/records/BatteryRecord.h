#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// One TB_BATTERY row, keyed by its own RECORD_KEY.
struct BatteryRecord {
    DruString BAT_SERIAL_NUMBER;
    uint64_t PRINTER_KEY = 0;
    uint32_t LEVEL = 0;
    DruString TEMPERATURE = u"0.0";
    DruString VOLTAGE = u"0.0";
    DruString CURRENT = u"0.0";
    DruString STATUS;
    uint32_t RECYCLE = 0;
    DruString MANUFACTURE_DATE;
    DruString VENDOR_NAME;
    DruString PRODUCT_NAME;
    DruString FG_DATA_VERSION;
    DruString SAFETY_STATUS;
    DruString OPERATION_STATUS;
    DruString FG_FW_VERSION;
    DruString BATTERY_NAME;  // the name a user gave; a report fills it only while empty
    uint64_t RECORD_KEY = 0;
};

}  // namespace Uvra
