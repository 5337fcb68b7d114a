#include "SendQueue.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "DruAssert.h"

namespace Uvra {

namespace {
constexpr uint32_t PAIR_COMMAND = 0xFFFFFFFF;  // command -1: the first half of a pair of entries

}  // namespace

SendQueue::SendQueue(const SendQueueConfig& config)
    : SendQueue(config.capacity, config.growable, config.initialSize)
{
}

SendQueue::SendQueue(uint32_t capacity, bool growable, uint32_t initialSize)
    : _capacity(capacity), _initialSize(std::min(initialSize, capacity)), _growable(growable)
{
    // A growable region is made by the first write and given back when the queue drains or the
    // connection has gone quiet.
    if (!_growable) init(_capacity, false, 0, false);
}

// Makes the region for a first write of `needed` bytes in one allocation, in whole steps of the
// initial size.
void SendQueue::ensureRegion(uint32_t needed)
{
    if (!_growable || buffer() != nullptr) return;
    uint64_t steps = (uint64_t(needed) + _initialSize - 1) / _initialSize;
    uint64_t size = std::min<uint64_t>(std::max<uint64_t>(steps, 1) * _initialSize, _capacity);
    init(uint32_t(size), true, _capacity, false);
}

bool SendQueue::releaseRegionIfEmpty()
{
    std::lock_guard<SpinLock> guard(_lock);
    if (!releaseRegionLocked()) return false;
    _drainedBefore = false;
    return true;
}

bool SendQueue::releaseRegionLocked()
{
    if (!_growable || buffer() == nullptr || _count != 0 || !_heldPackets.empty() || _frontTaken) return false;
    release();
    _head = _tail = 0;
    return true;
}

SendQueue::~SendQueue() = default;

int64_t SendQueue::freeBytes(bool ignoreHeld) const
{
    return int64_t(_capacity) - int64_t(_tail) - (ignoreHeld ? 0 : int64_t(_heldBytes));
}

uint32_t SendQueue::remainingToPut(bool isReallocPacket) const
{
    return uint32_t(std::max<int64_t>(0, freeBytes(isReallocPacket)));
}

bool SendQueue::push(Packet* buff, int32_t command, bool copy, bool force, bool ignoreHeld)
{
    (void)copy;  // entries always carry a copy of the bytes
    std::lock_guard<SpinLock> guard(_lock);
    DRUASSERT(buff->remains() > 0, "push packet size must greater than 0");
    return writeEntry(*buff, command, force, ignoreHeld, true);
}

// keepOrder: a sender's push, which must queue behind held packets; consume() moves held packets
// in with keepOrder false.
bool SendQueue::writeEntry(Packet& packet, int32_t command, bool force, bool ignoreHeld,
                           bool keepOrder)
{
    uint32_t n = packet.remains();
    if (int64_t(n) + ENTRY_HEADER >= freeBytes(ignoreHeld)) return false;

    int32_t sizeBefore = _lastPushSize;
    if (_lastCommand != PAIR_COMMAND || command == -1) {
        _lastPushSize = ENTRY_HEADER;
        _lastPushEntries = 1;
    } else {
        _lastPushSize += ENTRY_HEADER;
        _lastPushEntries = 2;
    }
    _lastCommand = uint32_t(command);

    bool grows;
    if (!_heldPackets.empty()) {
        grows = true;
    } else if (command == -1) {
        uint64_t end = uint64_t(_tail) + 2 * ENTRY_HEADER + packet.length();
        grows = _growable && capacity() < _capacity && end > capacity() && end < _capacity;
    } else {
        grows = needsGrowthLocked(n);
    }
    bool hold = (keepOrder && !_heldPackets.empty()) || !(force || !grows);

    _count += 1;
    _lastPushHeld = hold;
    if (hold) {
        _heldPackets.emplace_back(packet);
        _heldCommands.push_back(command);
        _heldBytes += n + ENTRY_HEADER;
        _lastPushSize = sizeBefore;
        return true;
    }
    ensureRegion(ENTRY_HEADER + n);
    uint8_t header[ENTRY_HEADER];
    header[0] = KIND_BYTES;
    for (int i = 0; i < 4; ++i) {
        header[1 + i] = uint8_t(uint32_t(command) >> (8 * i));
        header[5 + i] = uint8_t(n >> (8 * i));
    }
    put(header, ENTRY_HEADER, ignoreHeld);
    put(packet.buffer() + packet.position(), n, ignoreHeld);
    _lastPushSize += int32_t(n);
    return true;
}

// Caller holds _lock.
void SendQueue::put(const void* bytes, uint32_t length, bool isReallocPacket)
{
    DRUASSERT(length < remainingToPut(isReallocPacket), "put size must lesser than remain queue size");
    ensureRegion(length);
    const uint8_t* source = static_cast<const uint8_t*>(bytes);
    // The common case: the bytes fit the region as it is, before the capacity's end.
    if (uint64_t(_tail) + length <= capacity() && (_tail < _head || length < _capacity - _tail)) {
        std::memcpy(buffer() + _tail, source, length);
        uint32_t end = _tail + length;
        if (DruMemoryStream::length() < end) setLength(end);
        _tail = end % _capacity;
        return;
    }
    const uint8_t* before = buffer();
    uint32_t viewPosition = _frontView.position();
    int32_t viewLimit = _frontView.limit();
    uint32_t viewSize = _frontView.capacity();

    setPosition(_tail);
    if (_tail < _head || length < _capacity - _tail) {
        write(source, length);
    } else {
        uint32_t first = _capacity - _tail;
        write(source, first);
        setPosition(0);
        write(source + first, length - first);
    }
    _tail = uint32_t((uint64_t(_tail) + length) % _capacity);

    // Growth moved the region: a view handed out earlier follows it.
    if (buffer() != before && _frontTaken) {
        _frontView.attach(buffer() + _head, viewSize, viewSize);
        _frontView.setPosition(viewPosition);
        _frontView.setLimit(viewLimit);
    }
}

void SendQueue::readAtHead(void* destination, uint32_t n)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < n; ++i) {
        setPosition(_head);
        read(out + i, 1);
        _head = (_head + 1) % _capacity;
    }
}

Packet* SendQueue::front(int32_t& command)
{
    std::lock_guard<SpinLock> guard(_lock);
    if (_frontTaken) {
        command = int32_t(_lastFrontCommand);
        return &_frontView;
    }
    if (_head == _tail) moveHeldIn();
    if (_count == 0 || _head == _tail) return nullptr;
    uint8_t kind = 0;
    uint8_t fields[8];
    if (uint64_t(_head) + ENTRY_HEADER <= capacity() && _head + ENTRY_HEADER < _capacity) {
        const uint8_t* header = buffer() + _head;
        kind = header[0];
        std::memcpy(fields, header + 1, sizeof fields);
        _head += ENTRY_HEADER;
    } else {
        readAtHead(&kind, 1);
        readAtHead(fields, 8);
    }
    uint32_t cmd = 0, size = 0;
    for (int i = 3; i >= 0; --i) {
        cmd = (cmd << 8) | fields[i];
        size = (size << 8) | fields[4 + i];
    }
    if (kind != KIND_BYTES) return nullptr;
    _frontView.attach(buffer() + _head, size, size);
    _frontView.setLimit(int32_t(size));
    _frontTaken = true;
    _lastFrontCommand = cmd;
    command = int32_t(cmd);
    return &_frontView;
}

void SendQueue::consume(int32_t command)
{
    (void)command;
    std::lock_guard<SpinLock> guard(_lock);
    if (!_frontTaken) return;
    _head = uint32_t((uint64_t(_head) + _frontView.capacity()) % _capacity);
    if (_head == _tail) _head = _tail = 0;
    _frontTaken = false;
    _frontView.attach(nullptr, 0, 0);
    _frontView.setLimit(0);
    if (_count > 0) _count -= 1;
    moveHeldIn();
    // A region of the initial size is given back the first time the queue drains (a connection that
    // sends once holds nothing afterwards); after that, and for a larger region, it stays while
    // traffic flows (a block made and freed for every reply costs the allocator far more than it
    // saves) and goes when the connection is quiet (releaseRegionIfEmpty).
    if (capacity() <= _initialSize && !_drainedBefore && releaseRegionLocked()) _drainedBefore = true;
}

// Moves held packets into the region, oldest first, while they fit.
void SendQueue::moveHeldIn()
{
    while (!_heldPackets.empty()) {
        Packet& packet = _heldPackets.front();
        uint32_t n = packet.remains();
        if (!writeEntry(packet, _heldCommands.front(), true, true, false)) break;
        _count -= 1;  // counted when it was held
        _heldBytes -= n + ENTRY_HEADER;
        _heldPackets.pop_front();
        _heldCommands.pop_front();
    }
}

void SendQueue::unpush()
{
    std::lock_guard<SpinLock> guard(_lock);
    uint32_t removed = 0;
    if (_lastPushHeld) {
        for (; removed < _lastPushEntries && !_heldPackets.empty(); ++removed) {
            _heldBytes -= _heldPackets.back().remains() + ENTRY_HEADER;
            _heldPackets.pop_back();
            _heldCommands.pop_back();
        }
    } else {
        removed = _lastPushEntries;
        _tail -= std::min<uint32_t>(_tail, uint32_t(_lastPushSize));
        if (_tail == _head) _head = _tail = 0;
    }
    _count -= std::min(_count, removed);
    // A second unpush without a push in between withdraws nothing.
    _lastPushSize = 0;
    _lastPushEntries = 0;
}

bool SendQueue::isEmpty()
{
    std::lock_guard<SpinLock> guard(_lock);
    return _count == 0;
}

uint32_t SendQueue::count()
{
    std::lock_guard<SpinLock> guard(_lock);
    return _count;
}

bool SendQueue::hasRoom(uint32_t length)
{
    std::lock_guard<SpinLock> guard(_lock);
    return int64_t(length) + ENTRY_HEADER < freeBytes(false);
}

uint32_t SendQueue::remainingSize()
{
    std::lock_guard<SpinLock> guard(_lock);
    return uint32_t(std::max<int64_t>(0, freeBytes(false) - 10));
}

bool SendQueue::needsGrowth(const Packet& packet)
{
    std::lock_guard<SpinLock> guard(_lock);
    return needsGrowthLocked(packet.remains());
}

bool SendQueue::needsGrowthLocked(uint32_t bytes) const
{
    uint64_t end = uint64_t(_tail) + ENTRY_HEADER + bytes;
    return _growable && capacity() < _capacity && end > capacity() && end < _capacity;
}

void SendQueue::reset()
{
    std::lock_guard<SpinLock> guard(_lock);
    _head = _tail = _count = 0;
    _frontView.attach(nullptr, 0, 0);
    _frontView.setLimit(0);
    _frontTaken = false;
    _lastPushSize = 0;
    _lastCommand = 0;
    _lastPushEntries = 0;
    _lastPushHeld = false;
    _drainedBefore = false;
    if (_growable) {
        release();
    } else {
        DruMemoryStream::reset();
    }
    _heldPackets.clear();
    _heldCommands.clear();
    _heldBytes = 0;
}

uint32_t SendQueue::head()
{
    std::lock_guard<SpinLock> guard(_lock);
    return _head;
}

uint32_t SendQueue::tail()
{
    std::lock_guard<SpinLock> guard(_lock);
    return _tail;
}

uint32_t SendQueue::heldBytes()
{
    std::lock_guard<SpinLock> guard(_lock);
    return _heldBytes;
}

uint32_t SendQueue::heldCount()
{
    std::lock_guard<SpinLock> guard(_lock);
    return uint32_t(_heldPackets.size());
}

}  // namespace Uvra
