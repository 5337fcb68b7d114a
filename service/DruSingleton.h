#pragma once

#include <atomic>
#include <mutex>

#include "DruAssert.h"

namespace Uvra {

// Base of a class with one process-wide instance, made on first use by `instance()` and never
// destroyed (it ends with the process). Constructing a T anywhere else is a broken invariant: the
// base constructor raises a fatal assertion.
template <class T>
class DruSingleton {
public:
    // The instance, created on first use. The first creation is serialised by a mutex; afterwards
    // the pointer is read without locking.
    static T* instance() {
        T* existing = _instance.load(std::memory_order_acquire);
        if (existing != nullptr) return existing;
        std::lock_guard<std::mutex> guard(_creationLock);
        existing = _instance.load(std::memory_order_relaxed);
        if (existing == nullptr) {
            _allocatingInstance = true;
            try {
                existing = new T();
            } catch (...) {
                _allocatingInstance = false;
                throw;
            }
            _allocatingInstance = false;
            _instance.store(existing, std::memory_order_release);
        }
        return existing;
    }

    DruSingleton(const DruSingleton&) = delete;
    DruSingleton& operator=(const DruSingleton&) = delete;

protected:
    DruSingleton() { DRUASSERT(_allocatingInstance, "Cannot make an instance of Singleton"); }
    ~DruSingleton() = default;

private:
    static inline std::atomic<T*> _instance{nullptr};
    static inline std::mutex _creationLock;
    static inline bool _allocatingInstance = false;  // guarded by _creationLock
};

}  // namespace Uvra
