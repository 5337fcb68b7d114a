#pragma once

#include "DruObject.h"

namespace Uvra {

// Interface of the locks that wrap a standard mutex (DruLock, DruRecursiveLock).
class DruAutoLockable : public DruObject {
public:
    ~DruAutoLockable() override = default;

    // Blocks until the calling thread holds the lock.
    virtual void lock() = 0;
    // Releases one hold.
    virtual void unlock() = 0;
};

} // namespace Uvra
