#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// One TB_PRINTER_BASE row without its key (a printer's or a profile's base settings).
struct PrinterBaseRecord {
    uint32_t DARKNESS = 0;
    uint32_t SPEED = 0;
    DruString PRINTER_TYPE;
    DruString MEDIA_TYPE;
    int32_t TEAR_OFF_POSITION = 0;
    DruString PRINT_LABEL_ORIENTATION;
    int32_t LABEL_OFFSET = 0;
    int32_t PRINT_WIDTH_OF_LABEL = 0;
    int32_t PRINT_HEIGHT_OF_LABEL = 0;
    int32_t LEFT_MARGIN = 0;
    int32_t TOP_MARGIN = 0;
    DruString OPERATION_METHOD_TYPE;
    DruString MEDIA_FEED_OPTIONS;
    DruString CUTTING;
    DruString BUZZER_AFTER_CUT = u"no";
    int32_t BUZZER_COUNT = 1;
    int32_t PAPER_SAVING_LEVEL = 0;
    DruString PAPER_SAVING_CORRECTION_CUT = u"n";
    // Settings groups the printer offers: 0x01 LAN, 0x02 WLAN, 0x04 Bluetooth, 0x08 serial, 0x40 SNMP.
    int32_t SUPPORT_INTERFACE = 0;
};

}  // namespace Uvra
