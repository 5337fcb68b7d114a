#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "DruObject.h"

namespace Uvra {

// Interface of the re-entrant mutexes (DruMutex, DruRecursiveMutex), and the implementation the
// two share. Both kinds may be taken again by the thread that holds them and must then be
// released as often.
//
// The kernel kind never waits silently for ever: each time a wait has lasted waitLimit (30
// minutes unless changed) without getting the mutex, it writes a crash dump named
// "DruMutex(<waiting thread id>)" and waits again, so a deadlock leaves evidence. The other kind
// (the light, critical-section kind) simply blocks.
class DruMutexLockable : public DruObject {
public:
    static constexpr uint32_t kDefaultWaitLimitMs = 1800000;

    ~DruMutexLockable() override;
    DruMutexLockable(const DruMutexLockable&) = delete;
    DruMutexLockable& operator=(const DruMutexLockable&) = delete;

    // Blocks until the calling thread holds the mutex.
    virtual void lock() = 0;
    // Releases one hold.
    virtual void unlock() = 0;

    bool isKernel() const { return _kernel; }
    // Changes how long a kernel-kind wait lasts before each dump (tests shorten it).
    void setWaitLimit(uint32_t ms) { _waitLimitMs.store(ms, std::memory_order_relaxed); }

protected:
    explicit DruMutexLockable(bool kernel);
    void lockMutex();
    void unlockMutex();

private:
    void lockKernel();

    pthread_mutex_t _mutex;
    const bool _kernel;
    std::atomic<uint32_t> _waitLimitMs{kDefaultWaitLimitMs};
};

} // namespace Uvra
