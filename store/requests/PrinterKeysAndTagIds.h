#pragma once

#include <cstdint>
#include <vector>

namespace Uvra {

// Printers and tags that a request joins, each list in body order.
struct PrinterKeysAndTagIds {
    std::vector<uint64_t> printerKeys;  // "printer_id"
    std::vector<uint32_t> tagIds;       // "tag_id"
};

}  // namespace Uvra
