#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Uvra {

// The tags of each printer (TB_TAG_PRINTER), kept in memory so that the status mail is decided
// without a database read. Replaced whole when the printer list is loaded, changed by the tag
// operations once their rows are committed. Every operation takes _lock for its own work only
// and calls nothing out; any thread.
class VekPrinterTags {
public:
    // The printer's tag ids in ascending order (none for an unknown printer).
    std::vector<uint32_t> tagsOf(uint64_t printerKey) const;

    void replaceAll(std::unordered_map<uint64_t, std::vector<uint32_t>> tagsByPrinter);
    void setTags(uint64_t printerKey, std::vector<uint32_t> tags);
    void add(uint64_t printerKey, uint32_t tag);
    void remove(uint64_t printerKey, uint32_t tag);
    void removeTag(uint32_t tag);
    void removePrinter(uint64_t printerKey);

private:
    mutable std::mutex _lock;
    std::unordered_map<uint64_t, std::vector<uint32_t>> _tags;  // guarded by _lock; sorted, no repeats
};

}  // namespace Uvra
