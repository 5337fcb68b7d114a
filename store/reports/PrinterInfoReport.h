#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// The fields of a printer-information report, merged into the PrinterRecord by the device server.
struct PrinterInfoReport {
    DruString serialNumber;         // "serial_number"
    DruString firmware;             // "fw_version"
    DruString model;                // "product_number"
    DruString hoxFirmware;          // "hox_fw_version"
    DruString batteryType = u"none";  // "battery_type"
    DruString batterySerialNumber;  // "battery_sn"
    uint32_t lcdOption = 0;         // "lcd"
};

}  // namespace Uvra
