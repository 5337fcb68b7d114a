#pragma once

#include <cstdint>
#include <vector>

namespace Uvra {

// One tag and the printers a request attaches to it or detaches from it.
struct TagPrinterKeys {
    uint32_t tagId = 0;                 // "tag_id"
    std::vector<uint64_t> printerKeys;  // "printer_id", in body order
};

}  // namespace Uvra
