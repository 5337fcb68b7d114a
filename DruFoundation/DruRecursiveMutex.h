#pragma once

#include "DruMutexLockable.h"

namespace Uvra {

// Re-entrant mutex of either kind (see DruMutexLockable); a sibling of DruMutex with the same behaviour.
class DruRecursiveMutex : public DruMutexLockable {
public:
    // kernel true: the kind that dumps after each long wait; false: the light kind.
    explicit DruRecursiveMutex(bool kernel) : DruMutexLockable(kernel) {}
    ~DruRecursiveMutex() override = default;

    void lock() override { lockMutex(); }
    void unlock() override { unlockMutex(); }
};

} // namespace Uvra
