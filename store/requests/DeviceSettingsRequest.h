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
// the acting user's login id. The caller constructs it; the reader sets only what the body gives.
struct DeviceSettingsRequest {
    DruString loginId;
    PrinterRecord printer;
    PrinterBaseRecord base;
    PrinterNetworkRecord network;
    PrinterBluetoothRecord bluetooth;
    PrinterSerialRecord serial;
    PrinterPowerRecord power;
    PrinterSnmpRecord snmp;
};

}  // namespace Uvra
