#pragma once

#include <array>
#include <cstdint>

#include "DruString.h"

namespace Uvra {

// A printer as the local scanner knows it from its UDP reply; copies take every field.
struct DiscoveredPrinter {
    uint8_t registered = 0;            // the printer list already knows the serial number
    std::array<uint8_t, 6> mac{};      // hardware address as the printer sent it
    std::array<uint8_t, 4> ipv4{};     // IPv4 address, first number first
    uint8_t emulation = 0;             // 0x30 label printers; 0x40 and 0x50 receipt printers
    uint8_t printerType = 0;           // device type code
    uint8_t connectionType = 0;        // connection type code
    DruString modelName;
    DruString serialNumber;            // the key of the scanner's containers
    DruString firmwareVersion;
    DruString vendorName;
    DruString gatewayFirmware;         // peripheral-gateway firmware
};

} // namespace Uvra
