#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// One TB_HOX_SERIALPORT row without its key: a serial port of a gateway.
struct HoxSerialRecord {
    DruString DEVICE_ID;
    int32_t BAUDRATE = 0;
    int32_t DATA_LENGTH = 8;
    DruString STOP_BIT = u"1";
    DruString PARITY = u"none";
    DruString FLOW_CONTROL = u"hardware";
};

}  // namespace Uvra
