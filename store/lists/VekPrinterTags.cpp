/*
 * Maps a printer key to its tag ids and keeps each list sorted and without repeats, which add
 * relies on for its binary search. replaceAll and setTags take lists in any order and sort them
 * first; the other changes keep the order. A printer whose last tag is removed loses its entry.
 */
#include "VekPrinterTags.h"

#include <algorithm>

namespace Uvra {

namespace {

void sortUnique(std::vector<uint32_t>& tags) {
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
}

}  // namespace

std::vector<uint32_t> VekPrinterTags::tagsOf(uint64_t printerKey) const {
    std::lock_guard<std::mutex> guard(_lock);
    auto it = _tags.find(printerKey);
    return it == _tags.end() ? std::vector<uint32_t>() : it->second;
}

// Sorted before the lock is taken. The swap leaves the old map in the parameter, so it is freed
// after the guard has let go.
void VekPrinterTags::replaceAll(std::unordered_map<uint64_t, std::vector<uint32_t>> tagsByPrinter) {
    for (auto& [printer, tags] : tagsByPrinter) sortUnique(tags);
    std::lock_guard<std::mutex> guard(_lock);
    _tags.swap(tagsByPrinter);
}

void VekPrinterTags::setTags(uint64_t printerKey, std::vector<uint32_t> tags) {
    sortUnique(tags);
    std::lock_guard<std::mutex> guard(_lock);
    if (tags.empty()) _tags.erase(printerKey);
    else _tags[printerKey] = std::move(tags);
}

void VekPrinterTags::add(uint64_t printerKey, uint32_t tag) {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<uint32_t>& tags = _tags[printerKey];
    // With tags 2 and 5, a new 4 goes in before 5, and a repeated 5 changes nothing.
    auto at = std::lower_bound(tags.begin(), tags.end(), tag);
    if (at == tags.end() || *at != tag) tags.insert(at, tag);
}

void VekPrinterTags::remove(uint64_t printerKey, uint32_t tag) {
    std::lock_guard<std::mutex> guard(_lock);
    auto it = _tags.find(printerKey);
    if (it == _tags.end()) return;
    std::vector<uint32_t>& tags = it->second;
    tags.erase(std::remove(tags.begin(), tags.end(), tag), tags.end());
    if (tags.empty()) _tags.erase(it);
}

void VekPrinterTags::removeTag(uint32_t tag) {
    std::lock_guard<std::mutex> guard(_lock);
    for (auto it = _tags.begin(); it != _tags.end();) {
        std::vector<uint32_t>& tags = it->second;
        tags.erase(std::remove(tags.begin(), tags.end(), tag), tags.end());
        // erase gives the next entry, since the erased iterator is void.
        it = tags.empty() ? _tags.erase(it) : std::next(it);
    }
}

void VekPrinterTags::removePrinter(uint64_t printerKey) {
    std::lock_guard<std::mutex> guard(_lock);
    _tags.erase(printerKey);
}

}  // namespace Uvra
