#pragma once

#include <cstdint>
#include <vector>

namespace Uvra {

// A profile and the printers it is applied to, in body order.
struct ProfilePrinters {
    uint64_t profileKey = 0;           // "profile_id"
    std::vector<uint64_t> printerKeys; // "printer_id"
};

}  // namespace Uvra
