#pragma once

#include "DruString.h"

namespace Uvra {

// One TB_HOX_PERIPHERAL row without its key: a peripheral attached to a gateway.
struct HoxPeripheralRecord {
    DruString DEVICE_TYPE;  // display name of the peripheral kind
    DruString DEVICE_ID;
    DruString VID;
    DruString PID;
};

}  // namespace Uvra
