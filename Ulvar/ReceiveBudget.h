#pragma once

#include <atomic>
#include <cstdint>

namespace Uvra {

// The bytes that receive buffers of connections may hold beyond a small floor each, one budget for
// every server of the process: a receive buffer grows past kFloorBytes only by what the budget
// grants and gives it back when it shrinks or is released. However many connections send at once,
// their receive buffers stay below (connections × kFloorBytes) + limit(). A connection whose buffer
// cannot grow waits, without reading, until the budget has room again. Thread-safe (atomics).
class ReceiveBudget {
public:
    static constexpr uint32_t kFloorBytes = 16 * 1024;
    static constexpr uint64_t kDefaultLimit = uint64_t(256) << 20;

    // The process's budget.
    static ReceiveBudget& process();

    explicit ReceiveBudget(uint64_t limit = kDefaultLimit) : _limit(limit) {}

    // Takes the bytes when they fit under the limit; false (nothing taken) otherwise.
    bool tryTake(uint64_t bytes);
    // Takes the bytes whatever the limit (growth that cannot wait, such as a buffer made before it
    // is budgeted).
    void take(uint64_t bytes);
    void give(uint64_t bytes);

    uint64_t used() const { return _used.load(); }
    // The most ever used at once since the last resetPeak.
    uint64_t peak() const { return _peak.load(); }
    void resetPeak() { _peak.store(_used.load()); }
    // How often a growth has been refused (and its receive made to wait).
    uint64_t refusals() const { return _refusals.load(); }
    uint64_t limit() const { return _limit.load(); }
    void setLimit(uint64_t limit) { _limit.store(limit); }

private:
    void notePeak(uint64_t used);

    std::atomic<uint64_t> _limit;
    std::atomic<uint64_t> _used{0};
    std::atomic<uint64_t> _peak{0};
    std::atomic<uint64_t> _refusals{0};
};

}  // namespace Uvra
