#pragma once

#include "DruString.h"

namespace Uvra {

// One TB_PRINTER_BLUETOOTH row without its key.
struct PrinterBluetoothRecord {
    bool SUPPORT = false;
    bool ENABLED = false;
    DruString NAME;
    DruString BLUETOOTH_MODE;
    bool ENCRYPTION = true;
    DruString CONNECT_MODE;
    DruString SSP_MODE;
    DruString PIN_CODE;
    bool DONGLE_OPTION = false;
    DruString FW_VERSION;
    DruString MAC_ADDRESS;
};

}  // namespace Uvra
