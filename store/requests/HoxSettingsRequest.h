#pragma once

#include "HoxCustomRecord.h"
#include "HoxSerialRecord.h"
#include "PrinterRecord.h"

namespace Uvra {

// The web console's change of a printer's peripheral gateway: the printer, one serial port and
// one custom peripheral. The caller constructs it; the reader sets only what the body gives.
struct HoxSettingsRequest {
    PrinterRecord printer;
    HoxSerialRecord serial;
    HoxCustomRecord custom;  // DEVICE_TYPE holds the peripheral kind's key word
};

}  // namespace Uvra
