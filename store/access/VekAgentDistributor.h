#pragma once

#include <cstdint>

#include "DruRecursiveLock.h"

namespace Uvra {

// The database manager's call lock and its one channel. Every product operation holds the
// lock (through a `VekAgentNumber`) for its whole call, so all database work of the process
// runs one call at a time on channel 0. The lock is recursive: operations nest on one thread.
class VekAgentDistributor {
public:
    VekAgentDistributor();
    virtual ~VekAgentDistributor();
    VekAgentDistributor(const VekAgentDistributor&) = delete;
    VekAgentDistributor& operator=(const VekAgentDistributor&) = delete;

    DruRecursiveLock& lock() { return _lock; }
    int32_t channelCount() const { return _channelCount; }

private:
    DruRecursiveLock _lock;
    int32_t _channelCount = 1;
};

}  // namespace Uvra
