#pragma once

#include <cstdint>

namespace Uvra {

// The dashboard's counts of TB_PRINTER rows by NETWORK_STATUS.
struct PrinterStatusCounts {
    int32_t offline = 0;  // 0
    int32_t online = 0;   // 1
    int32_t error = 0;    // 2
    int32_t warning = 0;  // 3
    int32_t total = 0;    // every row with a status
};

}  // namespace Uvra
