#pragma once

#include "DruMutexLockable.h"

namespace Uvra {

// Re-entrant mutex of either kind (see DruMutexLockable), chosen when it is made.
class DruMutex : public DruMutexLockable {
public:
    // kernel true: the kind that dumps after each long wait; false: the light kind.
    explicit DruMutex(bool kernel) : DruMutexLockable(kernel) {}
    ~DruMutex() override = default;

    void lock() override { lockMutex(); }
    void unlock() override { unlockMutex(); }
};

} // namespace Uvra
