#pragma once

#include <cstdint>
#include <vector>

namespace Uvra {

// A resource and the printers it is pushed to, in body order.
struct ResourcePrinters {
    uint32_t resourceKey = 0;          // "resource_id"
    std::vector<uint64_t> printerKeys; // "printer_id"
};

}  // namespace Uvra
