#pragma once

#include <cstdint>
#include <atomic>
#include <memory>

#include "DruObject.h"
#include "StaticHashTable.h"

namespace Uvra {

// Both directions between a facade's channels (0 to maxCount - 1) and the connection handles they
// carry. Fixed size; never allocates after construction. Not locked: the facade makes every change
// under its map mutex, while handle and liveChannel may be asked without it (entries are read
// atomically). Adding to a taken channel or removing from a free one is a fatal assertion.
class ChannelHandleMap : public DruObject {
public:
    static constexpr int32_t INVALID_HANDLE = -1;

    explicit ChannelHandleMap(int32_t maxCount);
    ~ChannelHandleMap() override;

    // channel must lie below maxCount.
    void add(int32_t channel, int32_t handle);
    void remove(int32_t channel);
    // -1 when the handle is not held.
    int32_t channel(int32_t handle) const;
    // The same without the owner's lock: a channel answered held the handle at the moment of the
    // answer (the table's answer is checked against the channel's entry).
    int32_t liveChannel(int32_t handle) const;
    // -1 for a free channel or one out of range.
    int32_t handle(int32_t channel) const;
    int32_t count() const { return _count; }
    void clear();

    int32_t maxCount() const { return _maxCount; }
    const StaticHashTable& table() const { return _table; }

private:
    int32_t _maxCount;
    StaticHashTable _table;
    std::unique_ptr<std::atomic<int32_t>[]> _handles;
    int32_t _count = 0;
};

}  // namespace Uvra
