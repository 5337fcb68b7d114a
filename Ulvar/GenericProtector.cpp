#include "GenericProtector.h"

#include "DruLockGuard.h"

namespace Uvra {

void GenericProtector::setReferenceCount(int32_t count)
{
    DruLockGuard guard(_protectMutex);
    _refCount = count;
}

int32_t GenericProtector::referenceCount()
{
    DruLockGuard guard(_protectMutex);
    return _refCount;
}

bool GenericProtector::tryRetain()
{
    DruLockGuard guard(_protectMutex);
    if (_refCount < 1) return false;
    ++_refCount;
    return true;
}

void GenericProtector::release()
{
    bool last = false;
    {
        DruLockGuard guard(_protectMutex);
        if (_refCount <= 0) return;
        last = --_refCount == 0;
    }
    if (last) onReleased();
}

} // namespace Uvra
