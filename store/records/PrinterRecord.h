#pragma once

#include <cstdint>

#include "DruString.h"
#include "DruTime.h"

namespace Uvra {

// One printer as the printer list keeps it and TB_PRINTER stores it. A plain value: copies
// take every field, the session handle and the key included.
struct PrinterRecord {
    int32_t sessionHandle = -1;  // device-protocol connection handle; -1 while not connected
    uint64_t RECORD_KEY = 0;
    DruString NAME;
    DruString LOCATION;
    DruString MODEL;
    DruTime MANUFACTURE_DATE{DruTime::INVALID};  // not filled from the table
    DruString SERIAL_NUMBER;
    DruString AUTH_KEY;
    DruString IPV4_INTERNAL_ADDRESS;
    DruString IPV4_EXTERNAL_ADDRESS;
    DruString IPV6_INTERNAL_ADDRESS;
    DruString IPV6_EXTERNAL_ADDRESS;
    DruString MAC_ADDRESS;
    DruString FIRMWARE;
    DruString LINK_OS_VERSION;
    DruString PRINTER_STATUS;
    uint32_t BATTERY_LEVEL = 0;
    uint32_t NETWORK_STATUS = 0;  // 0 offline, 1 online, 2 error, 3 warning
    int32_t EMULATION = -1;
    int32_t DEVICE_TYPE = -1;
    int32_t CONNECTION_TYPE = -1;
    DruString BATTERY_TYPE = u"none";
    DruString BATTERY_SN;
    DruString HOX_FIRMWARE;
    DruString CASHDRAWER;
    uint32_t LCD_OPTION = 0;
    // Memory only: the status word the status mail last decided on for the printer (what the
    // operator was last told); the stored PRINTER_STATUS when the printer was listed.
    DruString notifiedStatus;
};

}  // namespace Uvra
