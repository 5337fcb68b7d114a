/*
 * Counts receive-buffer bytes for the whole process with atomic updates instead of a lock, and
 * records the highest count as bytes are taken.
 */
#include "ReceiveBudget.h"

namespace Uvra {

ReceiveBudget& ReceiveBudget::process()
{
    static ReceiveBudget budget;
    return budget;
}

bool ReceiveBudget::tryTake(uint64_t bytes)
{
    uint64_t used = _used.load();
    do {
        // A failed exchange reloads used, so the limit is tested again with the current count.
        if (used + bytes > _limit.load()) {
            _refusals.fetch_add(1);
            return false;
        }
    } while (!_used.compare_exchange_weak(used, used + bytes));
    notePeak(used + bytes);
    return true;
}

void ReceiveBudget::take(uint64_t bytes) { notePeak(_used.fetch_add(bytes) + bytes); }

void ReceiveBudget::give(uint64_t bytes)
{
    uint64_t used = _used.load();
    // Stops at zero, since an unsigned count would wrap.
    while (!_used.compare_exchange_weak(used, used >= bytes ? used - bytes : 0)) {
    }
}

void ReceiveBudget::notePeak(uint64_t used)
{
    uint64_t peak = _peak.load();
    while (used > peak && !_peak.compare_exchange_weak(peak, used)) {
    }
}

}  // namespace Uvra
