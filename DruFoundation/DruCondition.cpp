/*
 * Pairs a flag with a condition variable so that a signal outlives the moment it was sent. Callers
 * set, clear and consume the flag under one mutex.
 */
#include "DruCondition.h"

#include <cerrno>
#include <ctime>

namespace Uvra {

DruCondition::DruCondition()
{
    pthread_mutex_init(&_mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the clock that wait() reads for its deadline; the default would be CLOCK_REALTIME.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&_cond, &attr);
    pthread_condattr_destroy(&attr);
}

DruCondition::~DruCondition()
{
    pthread_cond_destroy(&_cond);
    pthread_mutex_destroy(&_mutex);
}

void DruCondition::signal()
{
    pthread_mutex_lock(&_mutex);
    _signalled = true;
    pthread_cond_signal(&_cond);
    pthread_mutex_unlock(&_mutex);
}

void DruCondition::reset()
{
    pthread_mutex_lock(&_mutex);
    _signalled = false;
    pthread_mutex_unlock(&_mutex);
}

bool DruCondition::wait(uint32_t ms)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // timedwait rejects a tv_nsec of a full second or more, so the overflow is carried into
    // tv_sec.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&_mutex);
    // The loop goes back to waiting after a spurious wake-up, with the same absolute deadline.
    while (!_signalled) {
        int rc = ms == 0 ? pthread_cond_wait(&_cond, &_mutex)
                         : pthread_cond_timedwait(&_cond, &_mutex, &deadline);
        if (rc == ETIMEDOUT)
            break;
    }
    bool signalled = _signalled;
    _signalled = false;
    pthread_mutex_unlock(&_mutex);
    return signalled;
}

} // namespace Uvra
