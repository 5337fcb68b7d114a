#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// One TB_PRINTER_FLASHMEMORY item of a printer: a stored template (type 1, its slot number) or
// the NV-image list of a receipt printer (type 3, number 1 once the list was reported, -1
// before). The NV element also keeps the list text and the two NV-memory counts it was
// reported with; those are not stored.
struct FlashMemoryRecord {
    static constexpr uint32_t TYPE_TEMPLATE = 1;
    static constexpr uint32_t TYPE_NV_IMAGE = 3;

    uint32_t ITEM_TYPE = 0;
    int64_t ITEM_NUMBER = 0;  // u32 for templates, -1 or 1 for the NV-image list
    DruString ITEM_NAME;
    DruString nvList;
    uint32_t nvUsed = 0;
    uint32_t nvTotal = 0;
};

}  // namespace Uvra
