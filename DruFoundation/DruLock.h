#pragma once

#include <pthread.h>

#include "DruAutoLockable.h"

namespace Uvra {

// Non-recursive mutex with error checking: locking it again on the thread that holds it, or
// unlocking it on a thread that does not, raises std::system_error instead of deadlocking.
class DruLock : public DruAutoLockable {
public:
    DruLock();
    ~DruLock() override;
    DruLock(const DruLock&) = delete;
    DruLock& operator=(const DruLock&) = delete;

    void lock() override;
    void unlock() override;

    // For code that must wait on a pthread condition with this lock held.
    pthread_mutex_t* nativeHandle() { return &_mutex; }

private:
    pthread_mutex_t _mutex;
};

} // namespace Uvra
