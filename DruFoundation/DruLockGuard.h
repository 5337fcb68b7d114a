#pragma once

#include "DruAutoLockable.h"
#include "DruMutexLockable.h"

namespace Uvra {

// Holds a lock of either family for the scope: locks on construction, unlocks when the scope
// ends (also when it is left by an exception). The lock must outlive the guard.
class DruLockGuard {
public:
    explicit DruLockGuard(DruAutoLockable& lock) : _auto(&lock) { _auto->lock(); }
    explicit DruLockGuard(DruMutexLockable& mutex) : _mutex(&mutex) { _mutex->lock(); }
    explicit DruLockGuard(DruAutoLockable* lock) : DruLockGuard(*lock) {}
    explicit DruLockGuard(DruMutexLockable* mutex) : DruLockGuard(*mutex) {}
    ~DruLockGuard()
    {
        if (_auto)
            _auto->unlock();
        else
            _mutex->unlock();
    }
    DruLockGuard(const DruLockGuard&) = delete;
    DruLockGuard& operator=(const DruLockGuard&) = delete;

private:
    DruAutoLockable* _auto = nullptr;
    DruMutexLockable* _mutex = nullptr;
};

} // namespace Uvra
