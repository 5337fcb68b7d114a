/*
 * Wraps a recursive pthread mutex and turns error codes from locking and unlocking into
 * std::system_error.
 */
#include "DruRecursiveLock.h"

#include <system_error>

namespace Uvra {

DruRecursiveLock::DruRecursiveLock()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // This type also makes an unlock by a thread that is not the holder return an error, which
    // unlock() relies on to throw.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

DruRecursiveLock::~DruRecursiveLock()
{
    pthread_mutex_destroy(&_mutex);
}

void DruRecursiveLock::lock()
{
    // Locking can fail too, for instance when the recursion count reaches its limit.
    if (int rc = pthread_mutex_lock(&_mutex); rc != 0)
        throw std::system_error(rc, std::generic_category(), "DruRecursiveLock::lock");
}

void DruRecursiveLock::unlock()
{
    if (int rc = pthread_mutex_unlock(&_mutex); rc != 0)
        throw std::system_error(rc, std::generic_category(), "DruRecursiveLock::unlock");
}

} // namespace Uvra
