#pragma once

#include <cstdint>
#include <list>

#include "DruMemoryStream.h"
#include "Packet.h"
#include "SendQueueConfig.h"
#include "SpinLock.h"

namespace Uvra {

// Outgoing bytes of one connection until the socket layer has sent them. Entries (a 9-byte
// header: kind, command, length; then the packet's bytes) lie contiguously in a byte region from
// the head to the tail; the region returns to offset 0 each time the queue drains. front() hands out
// a zero-copy view of the front entry; the region must not move while a send reads that view, so a
// packet that would need a growable region to grow while a send is in flight is held aside as a
// copy and moves in from consume(). Every operation takes the queue's own lock; its owner
// serialises pushes and sends under a lock of its own, so that lock only meets readers of the
// counts (a spin lock: no operation calls another while holding it).
class SendQueue : public DruMemoryStream {
public:
    static constexpr uint32_t ENTRY_HEADER = 9;
    static constexpr uint8_t KIND_BYTES = 1;

    explicit SendQueue(const SendQueueConfig& config);
    SendQueue(uint32_t capacity, bool growable, uint32_t initialSize);
    ~SendQueue() override;
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // Queues the packet's bytes from its position to its limit under the sender's command number.
    // force: write into the region even when it must grow (only when no send is in flight).
    // ignoreHeld: leave the held bytes out of the room rule. False, with nothing changed, when there
    // is no room. Entries are always copies: the copy flag is accepted for callers that pass it.
    bool push(Packet* buff, int32_t command, bool copy, bool force, bool ignoreHeld);
    // The front entry as a view into the region and its command; null when nothing can be sent.
    // The view stays valid (also across growth) until consume().
    Packet* front(int32_t& command);
    // The front entry has been sent: drop it and move held packets in.
    void consume(int32_t command);
    // Withdraws what the last push added.
    void unpush();

    bool isEmpty();
    uint32_t count();
    bool hasRoom(uint32_t length);
    // Bytes a further entry could still carry; 0 rather than a wrapped value.
    uint32_t remainingSize();
    bool needsGrowth(const Packet& packet);
    // Empties the queue (a growable queue gives its region back).
    void reset() override;
    // A growable queue that holds no entry gives its region back (the next push makes one again);
    // for a connection that has gone quiet. True when it did.
    bool releaseRegionIfEmpty();

    uint32_t queueCapacity() const { return _capacity; }
    uint32_t head();
    uint32_t tail();
    uint32_t heldBytes();
    uint32_t heldCount();

private:
    int64_t freeBytes(bool ignoreHeld) const;
    uint32_t remainingToPut(bool isReallocPacket) const;
    bool writeEntry(Packet& packet, int32_t command, bool force, bool ignoreHeld, bool keepOrder);
    void put(const void* bytes, uint32_t length, bool isReallocPacket);
    bool needsGrowthLocked(uint32_t bytes) const;
    bool releaseRegionLocked();
    void readAtHead(void* destination, uint32_t n);
    void moveHeldIn();
    void ensureRegion(uint32_t needed);

    uint32_t _capacity;
    uint32_t _initialSize;
    bool _growable;
    SpinLock _lock;
    // Everything below is guarded by _lock.
    uint32_t _head = 0;
    uint32_t _tail = 0;
    uint32_t _count = 0;
    Packet _frontView{false, Packet::DEFAULT_CAPACITY};
    bool _frontTaken = false;  // front() has moved the head to the body of the front entry
    uint32_t _lastFrontCommand = 0;
    int32_t _lastPushSize = 0;
    uint32_t _lastCommand = 0;
    uint32_t _lastPushEntries = 0;
    bool _lastPushHeld = false;
    bool _drainedBefore = false;  // a region was given back on draining since the last quiet release
    std::list<Packet> _heldPackets;
    std::list<int32_t> _heldCommands;
    uint32_t _heldBytes = 0;
};

}  // namespace Uvra
