/*
 * Keeps a list of unanswered transfers for each connection handle and reports the largest time
 * allowed among those still live. There is no timer: dead entries are pruned whenever a list is
 * read or changed, all under one mutex.
 */
#include "VekTransferAllowances.h"

#include <algorithm>

namespace Uvra {

uint32_t VekTransferAllowances::largestLive(std::vector<Transfer>& transfers)
{
    std::erase_if(transfers, [this](const Transfer& t) { return !_isLive(t.inquiry, t.printerKey); });
    uint32_t largest = 0;
    for (const Transfer& t : transfers) largest = std::max(largest, t.allowanceMs);
    return largest;
}

uint32_t VekTransferAllowances::add(int32_t handle, uint64_t printerKey, uint32_t inquiry, uint16_t id,
                                    uint32_t allowanceMs)
{
    std::lock_guard guard(_mutex);
    std::vector<Transfer>& transfers = _transfers[handle];
    uint32_t largest = largestLive(transfers);
    // Pruning has already run, so only live transfers count towards the limit; new ones are
    // appended, so the front is the oldest.
    if (transfers.size() >= MAX_PER_CONNECTION) transfers.erase(transfers.begin());
    transfers.push_back({printerKey, inquiry, id, allowanceMs});
    return std::max(largest, allowanceMs);
}

uint32_t VekTransferAllowances::finish(int32_t handle, uint32_t inquiry, uint16_t sentId)
{
    std::lock_guard guard(_mutex);
    auto it = _transfers.find(handle);
    if (it == _transfers.end()) return 0;
    std::vector<Transfer>& transfers = it->second;
    auto done = std::find_if(transfers.begin(), transfers.end(),
                             [&](const Transfer& t) { return t.inquiry == inquiry && t.id == sentId; });
    // An answer that matches no transfer removes nothing. With 60000 and 5000 live, answering the
    // smaller leaves 60000.
    if (done != transfers.end()) transfers.erase(done);
    uint32_t largest = largestLive(transfers);
    // Must stay last: erasing the entry destroys the list that `transfers` refers to.
    if (transfers.empty()) _transfers.erase(it);
    return largest;
}

uint32_t VekTransferAllowances::largest(int32_t handle)
{
    std::lock_guard guard(_mutex);
    auto it = _transfers.find(handle);
    return it == _transfers.end() ? 0 : largestLive(it->second);
}

void VekTransferAllowances::forget(int32_t handle)
{
    std::lock_guard guard(_mutex);
    _transfers.erase(handle);
}

}  // namespace Uvra
