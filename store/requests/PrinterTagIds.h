#pragma once

#include <cstdint>
#include <vector>

namespace Uvra {

// One printer and the tags a request gives it.
struct PrinterTagIds {
    uint64_t printerKey = 0;        // "printer_id"
    std::vector<uint32_t> tagIds;   // "tag_id", in body order
};

}  // namespace Uvra
