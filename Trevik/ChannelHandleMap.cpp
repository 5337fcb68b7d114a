#include "ChannelHandleMap.h"

#include "DruAssert.h"
#include "DruString.h"

namespace Uvra {

ChannelHandleMap::ChannelHandleMap(int32_t maxCount) : _maxCount(maxCount), _table(maxCount)
{
    DRUASSERT(maxCount > 0, "maxCount must greater than 0");
    _handles.assign(size_t(maxCount), INVALID_HANDLE);
}

ChannelHandleMap::~ChannelHandleMap() = default;

void ChannelHandleMap::add(int32_t channel, int32_t handle)
{
    DRUASSERT(INVALID_HANDLE == _handles[channel],
              DruString::withFormat(u"_handles[%d] is INVALID_HANDLE!", channel));
    _handles[size_t(channel)] = handle;
    _table.add(handle, channel);
}

void ChannelHandleMap::remove(int32_t channel)
{
    DRUASSERT(INVALID_HANDLE != _handles[channel],
              DruString::withFormat(u"_handles[%d] is INVALID_HANDLE!", channel));
    _table.remove(_handles[size_t(channel)]);
    _handles[size_t(channel)] = INVALID_HANDLE;
}

int32_t ChannelHandleMap::channel(int32_t handle) const
{
    int32_t value = -1;
    return _table.find(handle, value) ? value : -1;
}

int32_t ChannelHandleMap::handle(int32_t channel) const
{
    if (channel < 0 || channel >= _maxCount) return INVALID_HANDLE;
    return _handles[size_t(channel)];
}

int32_t ChannelHandleMap::count() const
{
    int32_t n = 0;
    for (int32_t h : _handles)
        if (h != INVALID_HANDLE) ++n;
    return n;
}

void ChannelHandleMap::clear()
{
    _handles.assign(_handles.size(), INVALID_HANDLE);
    _table.clear();
}

}  // namespace Uvra
