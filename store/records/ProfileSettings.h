#pragma once

#include <vector>

#include "DruString.h"
#include "HoxCustomRecord.h"
#include "PrinterBaseRecord.h"
#include "PrinterBluetoothRecord.h"
#include "PrinterNetworkRecord.h"
#include "PrinterPowerRecord.h"
#include "PrinterSerialRecord.h"
#include "PrinterSnmpRecord.h"
#include "ProfileRecord.h"
#include "ResourceRecord.h"

namespace Uvra {

// One profile with everything it applies; each member starts with its own record's defaults.
struct ProfileSettings {
    ProfileRecord profile;
    PrinterBaseRecord base;
    PrinterNetworkRecord network;
    PrinterBluetoothRecord bluetooth;
    PrinterSerialRecord serial;
    PrinterPowerRecord power;
    PrinterSnmpRecord snmp;
    std::vector<HoxCustomRecord> hoxCustom;
    std::vector<ResourceRecord> resources;
    DruString loginId;  // the acting user
};

}  // namespace Uvra
