#include "DruMutexLockable.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

#include "DruCrashDump.h"
#include "DruString.h"

namespace Uvra {

DruMutexLockable::DruMutexLockable(bool kernel) : _kernel(kernel)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

DruMutexLockable::~DruMutexLockable()
{
    pthread_mutex_destroy(&_mutex);
}

void DruMutexLockable::lockMutex()
{
    if (_kernel)
        lockKernel();
    else
        pthread_mutex_lock(&_mutex);
}

void DruMutexLockable::unlockMutex()
{
    pthread_mutex_unlock(&_mutex);
}

// Waits in slices of the wait limit; every slice that ends without the mutex leaves a dump.
// Any other failure of the wait is retried the same way: the lock never returns unheld.
void DruMutexLockable::lockKernel()
{
    for (;;) {
        uint32_t limit = _waitLimitMs.load(std::memory_order_relaxed);
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += limit / 1000;
        deadline.tv_nsec += static_cast<long>(limit % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        int rc = pthread_mutex_timedlock(&_mutex, &deadline);
        if (rc == 0)
            return;
        if (rc == ETIMEDOUT) {
            DruString name;
            name.format(u"DruMutex(%d)", static_cast<int>(gettid()));
            DruCrashDump::instance().writeDump(nullptr, &name);
        }
    }
}

} // namespace Uvra
