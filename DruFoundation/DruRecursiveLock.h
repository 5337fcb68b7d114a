#pragma once

#include <pthread.h>

#include "DruAutoLockable.h"

namespace Uvra {

// Recursive mutex: the holder may lock it again and must unlock it as often. Unlocking it on a
// thread that does not hold it raises std::system_error.
class DruRecursiveLock : public DruAutoLockable {
public:
    DruRecursiveLock();
    ~DruRecursiveLock() override;
    DruRecursiveLock(const DruRecursiveLock&) = delete;
    DruRecursiveLock& operator=(const DruRecursiveLock&) = delete;

    void lock() override;
    void unlock() override;

private:
    pthread_mutex_t _mutex;
};

} // namespace Uvra
