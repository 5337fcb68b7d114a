#pragma once

#include <atomic>
#include <thread>

namespace Uvra {

// A lock for state that one thread uses on every transfer of a connection while other threads
// look at it only now and then: taking it free costs one atomic exchange and letting it go one
// store, where a kernel mutex costs several atomic steps. A waiter spins briefly, then yields.
// Holders keep it for short work (a copy at most) and never call out or block while they hold it.
// Not recursive. Meets the standard's Lockable requirements (std::lock_guard, std::unique_lock).
class SpinLock {
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void lock()
    {
        while (_held.exchange(true, std::memory_order_acquire)) waitWhileHeld();
    }
    bool try_lock() { return !_held.load(std::memory_order_relaxed) && !_held.exchange(true, std::memory_order_acquire); }
    void unlock() { _held.store(false, std::memory_order_release); }

private:
    void waitWhileHeld() const
    {
        for (int round = 0; _held.load(std::memory_order_relaxed); ++round) {
            if (round < SPINS_BEFORE_YIELD)
                pause();
            else
                std::this_thread::yield();
        }
    }

    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    static constexpr int SPINS_BEFORE_YIELD = 64;
    std::atomic<bool> _held{false};
};

} // namespace Uvra
