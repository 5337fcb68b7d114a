#pragma once

#include <atomic>
#include <cstdint>

namespace Uvra {

// A reference count that finishes its owner when the last reference goes: onReleased runs on the
// thread whose release drops the count from 1 to 0. The count is one atomic word, so taking and
// dropping the references of each operation never waits.
class GenericProtector {
public:
    GenericProtector() = default;
    virtual ~GenericProtector() = default;
    GenericProtector(const GenericProtector&) = delete;
    GenericProtector& operator=(const GenericProtector&) = delete;

    // Sets the count (the base reference is set to 1 when a context is attached).
    void setReferenceCount(int32_t count) { _refCount.store(count); }
    int32_t referenceCount() const { return _refCount.load(); }
    // Takes one more reference unless the count is already below 1; true when taken.
    bool tryRetain();
    // Drops one reference; onReleased when it was the last. A release below 0 is ignored.
    void release();

protected:
    virtual void onReleased() = 0;

private:
    std::atomic<int32_t> _refCount{0};
};

} // namespace Uvra
