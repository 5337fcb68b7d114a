/*
 * Changes the count by compare-and-swap loops, so tryRetain cannot revive a count that has reached
 * 0.
 */
#include "GenericProtector.h"

namespace Uvra {

bool GenericProtector::tryRetain()
{
    int32_t count = _refCount.load();
    while (count >= 1)
        if (_refCount.compare_exchange_weak(count, count + 1)) return true;
    return false;
}

void GenericProtector::release()
{
    // A failed exchange reloads count, so among racing releases only the one swapping 1 for 0 runs
    // onReleased.
    int32_t count = _refCount.load();
    while (count > 0) {
        if (_refCount.compare_exchange_weak(count, count - 1)) {
            if (count == 1) onReleased();
            return;
        }
    }
}

} // namespace Uvra
