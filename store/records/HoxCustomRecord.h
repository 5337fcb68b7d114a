#pragma once

#include "DruString.h"

namespace Uvra {

// One TB_HOX_CUSTOM row without its key: a custom peripheral of a gateway.
struct HoxCustomRecord {
    DruString DEVICE_TYPE;  // display name of the peripheral kind
    DruString VID;
    DruString PID;
};

}  // namespace Uvra
