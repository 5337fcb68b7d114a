#pragma once

#include "DruString.h"
#include "PrinterBaseRecord.h"
#include "PrinterBluetoothRecord.h"
#include "PrinterNetworkRecord.h"
#include "PrinterPowerRecord.h"
#include "PrinterRecord.h"
#include "PrinterSerialRecord.h"
#include "PrinterSnmpRecord.h"

namespace Uvra {

// The web console's change of one printer: its identity fields and its setting groups, with
// the acting user's login id. The caller constructs it; the reader sets only what the body gives,
// and `given` tells which setting groups the body held (as objects): a group it left out is
// left as the printer has it.
struct DeviceSettingsRequest {
    struct Groups {
        bool base = false;
        bool network = false;
        bool bluetooth = false;
        bool serial = false;
        bool power = false;
        bool snmp = false;
    };
    DruString loginId;
    Groups given;
    PrinterRecord printer;
    PrinterBaseRecord base;
    PrinterNetworkRecord network;
    PrinterBluetoothRecord bluetooth;
    PrinterSerialRecord serial;
    PrinterPowerRecord power;
    PrinterSnmpRecord snmp;
};

}  // namespace Uvra
