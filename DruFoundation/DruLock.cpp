/*
 * Wraps an error-checking pthread mutex and turns the error codes of locking and unlocking into
 * exceptions.
 */
#include "DruLock.h"

#include <system_error>

namespace Uvra {

DruLock::DruLock()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&_mutex, &attr);
    // The initialised mutex no longer depends on the attributes.
    pthread_mutexattr_destroy(&attr);
}

DruLock::~DruLock()
{
    pthread_mutex_destroy(&_mutex);
}

void DruLock::lock()
{
    // The owner locking again gets EDEADLK here.
    if (int rc = pthread_mutex_lock(&_mutex); rc != 0)
        throw std::system_error(rc, std::generic_category(), "DruLock::lock");
}

void DruLock::unlock()
{
    if (int rc = pthread_mutex_unlock(&_mutex); rc != 0)
        throw std::system_error(rc, std::generic_category(), "DruLock::unlock");
}

} // namespace Uvra
