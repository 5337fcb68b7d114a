/*
 * Keeps both directions of the map in step: an array of atomics indexed by channel and a hash
 * table keyed by handle. add fills the table before the array, while remove and clear empty the
 * array before the table, so a filled array entry is the mark of a complete pair. liveChannel
 * depends on this order when it checks the table's answer against the array.
 */
#include "ChannelHandleMap.h"

#include "DruAssert.h"
#include "DruString.h"

namespace Uvra {

ChannelHandleMap::ChannelHandleMap(int32_t maxCount) : _maxCount(maxCount), _table(maxCount)
{
    DRUASSERT(maxCount > 0, "maxCount must greater than 0");
    _handles.reset(new std::atomic<int32_t>[size_t(maxCount > 0 ? maxCount : 1)]);
    for (int32_t i = 0; i < maxCount; ++i) _handles[size_t(i)].store(INVALID_HANDLE, std::memory_order_relaxed);
}

ChannelHandleMap::~ChannelHandleMap() = default;

void ChannelHandleMap::add(int32_t channel, int32_t handle)
{
    DRUASSERT(INVALID_HANDLE == _handles[channel].load(),
              DruString::withFormat(u"_handles[%d] is INVALID_HANDLE!", channel));
    _table.add(handle, channel);
    _handles[size_t(channel)].store(handle, std::memory_order_release);
    ++_count;
}

void ChannelHandleMap::remove(int32_t channel)
{
    int32_t handle = _handles[size_t(channel)].load();
    DRUASSERT(INVALID_HANDLE != handle, DruString::withFormat(u"_handles[%d] is INVALID_HANDLE!", channel));
    _handles[size_t(channel)].store(INVALID_HANDLE, std::memory_order_release);
    _table.remove(handle);
    --_count;
}

int32_t ChannelHandleMap::channel(int32_t handle) const
{
    int32_t value = -1;
    return _table.find(handle, value) ? value : -1;
}

int32_t ChannelHandleMap::liveChannel(int32_t handle) const
{
    int32_t found = channel(handle);
    // If the table still gives channel 3 for handle 1000 just after remove has emptied entry 3,
    // the entry reads -1 and so does the answer.
    return found >= 0 && this->handle(found) == handle ? found : -1;
}

int32_t ChannelHandleMap::handle(int32_t channel) const
{
    if (channel < 0 || channel >= _maxCount) return INVALID_HANDLE;
    return _handles[size_t(channel)].load(std::memory_order_acquire);
}

void ChannelHandleMap::clear()
{
    for (int32_t i = 0; i < _maxCount; ++i) _handles[size_t(i)].store(INVALID_HANDLE, std::memory_order_release);
    _table.clear();
    _count = 0;
}

}  // namespace Uvra
