/*
 * Keeps a fixed ring of exchanges with printers and the messages each still has to send. Opening
 * takes the next slot in turn, pushes append to it while it waits, and each pop hands one message
 * to a connection until the slot has sent everything. Callers pass the printer's key with the
 * inquiry number, and a key that does not match the slot's owner is refused. A side set names the
 * slots that hold messages, so that clean-up and connection closing need not scan the whole ring.
 * Expiry is worked out from the clock when asked for and is never stored as a state.
 */
#include "VekInquiryQueue.h"

#include "DruLockGuard.h"
#include "DruSystem.h"

#include <limits>

namespace Uvra {

// All slots are allocated here and start as EXPIRED without an owner, which is what polling a
// number not yet handed out reports.
VekInquiryQueue::VekInquiryQueue(TickSource ticks)
    : _ticks(ticks ? std::move(ticks) : TickSource(&DruSystem::tickCount)),
      _inquiries(new Inquiry[SLOT_COUNT]), _mutex(true)
{
}

VekInquiryQueue::~VekInquiryQueue() = default;

DruString VekInquiryQueue::stateWord(int32_t state)
{
    switch (state) {
    case STATE_EXPIRED: return DruString(u"EXPIRED");
    case STATE_WAIT:
    case STATE_ALL_SENT: return DruString(u"WAIT");
    case STATE_NODATA: return DruString(u"NODATA");
    case STATE_SUCCESS: return DruString(u"SUCCESS");
    default: return DruString(u"FAILED");
    }
}

// Expired slots are emptied first; the slot being taken is then emptied whatever its state, since
// its last exchange may still hold messages. The index runs 0 to 19999 and then back to 0.
// Resetting sentOn keeps the closing of an earlier exchange's connection from failing the new one.
uint32_t VekInquiryQueue::take(int32_t state, int64_t owner, uint64_t context)
{
    DruLockGuard guard(_mutex);
    releaseExpired();
    uint32_t index = _next;
    _next = (index + 1) % _count;
    release(index);
    Inquiry& slot = _inquiries[index];
    slot.state = state;
    slot.startTick = _ticks();
    slot.owner = owner;
    slot.context = context;
    slot.timeout = DEFAULT_TIMEOUT;
    slot.sentOn = -1;
    return index;
}

// The time-out must be exceeded: with 30000 ms a slot is still alive at 30000 and expired at
// 30001. The cast is sound because the time-out starts positive and only grows.
bool VekInquiryQueue::expired(const Inquiry& slot, uint32_t now)
{
    return slot.owner != NO_OWNER && DruSystem::tickDiff(slot.startTick, now) > static_cast<uint32_t>(slot.timeout);
}

void VekInquiryQueue::release(uint32_t index)
{
    // A slot outside the set has empty deques already. Every push must therefore call holds(), or
    // its messages would not be given back. State and owner stay as they are; callers set the
    // state themselves.
    if (_holding.erase(index) == 0) return;
    Inquiry& slot = _inquiries[index];
    // Swapped out so that the deques give their memory back, not just their elements.
    std::deque<uint16_t>().swap(slot.ids);
    std::deque<DruString>().swap(slot.texts);
    std::deque<std::vector<uint8_t>>().swap(slot.blocks);
}

void VekInquiryQueue::releaseExpired()
{
    if (_holding.empty()) return;
    // Run at every open: one look at the clock for every slot that holds messages.
    const uint32_t now = _ticks();
    // Collected first, because release() erases from the set this loop is walking.
    std::vector<uint32_t> ended;
    for (uint32_t index : _holding)
        if (expired(_inquiries[index], now)) ended.push_back(index);
    for (uint32_t index : ended) release(index);
}

// Without an owner the slot fails every ownership check, so nothing can be queued on it and its
// state cannot be changed.
uint32_t VekInquiryQueue::openCompleted() { return take(STATE_SUCCESS, NO_OWNER, 0); }

uint32_t VekInquiryQueue::open(uint64_t printerKey, uint64_t context)
{
    return take(STATE_WAIT, static_cast<int64_t>(printerKey), context);
}

VekInquiryQueue::Inquiry* VekInquiryQueue::ownedSlot(uint32_t inquiry, uint64_t key)
{
    Inquiry& slot = _inquiries[inquiry];
    // The first test matters for a key of all one bits, which becomes -1 when cast and would
    // otherwise match slots without an owner.
    return slot.owner != NO_OWNER && slot.owner == static_cast<int64_t>(key) ? &slot : nullptr;
}

void VekInquiryQueue::addTimeout(Inquiry& slot, uint32_t ms)
{
    // Saturates: a wrapped (negative) time-out would read as "never expires".
    int64_t sum = static_cast<int64_t>(slot.timeout) + ms;
    slot.timeout = static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
}

bool VekInquiryQueue::pushMessage(uint32_t inquiry, uint64_t key, uint16_t id, uint32_t extraMs)
{
    if (inquiry >= _count) return false;
    DruLockGuard guard(_mutex);
    Inquiry* slot = ownedSlot(inquiry, key);
    if (!slot || slot->state != STATE_WAIT) return false;
    slot->ids.push_back(id);
    // An empty text and an empty block keep the three deques in step, as popMessage takes the
    // front of each.
    slot->texts.emplace_back();
    slot->blocks.emplace_back();
    holds(inquiry);
    addTimeout(*slot, extraMs);
    return true;
}

bool VekInquiryQueue::pushText(uint32_t inquiry, uint64_t key, uint16_t id, const DruString& text)
{
    if (inquiry >= _count) return false;
    DruLockGuard guard(_mutex);
    Inquiry* slot = ownedSlot(inquiry, key);
    if (!slot || slot->state != STATE_WAIT) return false;
    slot->ids.push_back(id);
    slot->texts.push_back(text);
    slot->blocks.emplace_back();
    holds(inquiry);
    addTimeout(*slot, DEFAULT_TIMEOUT);
    return true;
}

bool VekInquiryQueue::pushBytes(uint32_t inquiry, uint64_t key, uint16_t id, const uint8_t* bytes, uint32_t length,
                                uint32_t extraMs)
{
    // A null pointer gives an empty block whatever the length says; the message is still queued
    // under its id.
    return pushBytes(inquiry, key, id, std::vector<uint8_t>(bytes, bytes + (bytes ? length : 0)), extraMs);
}

bool VekInquiryQueue::pushBytes(uint32_t inquiry, uint64_t key, uint16_t id, std::vector<uint8_t>&& block,
                                uint32_t extraMs)
{
    if (inquiry >= _count) return false;
    DruLockGuard guard(_mutex);
    Inquiry* slot = ownedSlot(inquiry, key);
    if (!slot) return false;
    // In another state the block is not taken and the time-out does not grow.
    if (slot->state == STATE_WAIT) {
        slot->ids.push_back(id);
        slot->texts.emplace_back();
        slot->blocks.push_back(std::move(block));
        holds(inquiry);
        addTimeout(*slot, extraMs);
    }
    return true;
}

void VekInquiryQueue::extendTimeout(uint32_t inquiry, uint64_t key, uint32_t ms)
{
    if (inquiry >= _count) return;
    DruLockGuard guard(_mutex);
    if (Inquiry* slot = ownedSlot(inquiry, key)) addTimeout(*slot, ms);
}

void VekInquiryQueue::setState(uint32_t inquiry, uint64_t key, int32_t state)
{
    if (inquiry >= _count) return;
    DruLockGuard guard(_mutex);
    Inquiry* slot = ownedSlot(inquiry, key);
    if (slot && slot->state != STATE_FAILED) slot->state = state;
}

int32_t VekInquiryQueue::state(uint32_t inquiry)
{
    if (inquiry >= _count) return STATE_FAILED;
    DruLockGuard guard(_mutex);
    const Inquiry& slot = _inquiries[inquiry];
    if (slot.owner == NO_OWNER) return slot.state;
    // Checked before the stored state, so even an owned slot that reached SUCCESS reads as EXPIRED
    // once its time has passed.
    if (expired(slot, _ticks())) return STATE_EXPIRED;
    return slot.state;
}

bool VekInquiryQueue::popMessage(uint32_t inquiry, uint64_t key, uint16_t& id, DruString& text,
                                 std::vector<uint8_t>& bytes, int32_t handle)
{
    if (inquiry >= _count) return false;
    DruLockGuard guard(_mutex);
    Inquiry* slot = ownedSlot(inquiry, key);
    if (!slot || slot->ids.empty()) return false;
    if (expired(*slot, _ticks())) {
        // The stored state is left alone, since state() reports the expiry by itself.
        release(inquiry);
        return false;
    }
    id = slot->ids.front();
    text = std::move(slot->texts.front());
    bytes = std::move(slot->blocks.front());
    slot->ids.pop_front();
    slot->texts.pop_front();
    slot->blocks.pop_front();
    // Remembered so that abandonSentOn can find this exchange if the connection closes while
    // messages remain.
    slot->sentOn = handle;
    if (slot->ids.empty()) release(inquiry);
    // After the last message the deque is empty and stays so through release(). Three queued
    // messages give WAIT, WAIT, then ALL_SENT.
    slot->state = slot->ids.empty() ? STATE_ALL_SENT : STATE_WAIT;
    return true;
}

void VekInquiryQueue::abandon(uint32_t inquiry, uint64_t key)
{
    if (inquiry >= _count) return;
    DruLockGuard guard(_mutex);
    Inquiry* slot = ownedSlot(inquiry, key);
    if (!slot) return;
    // Final until the slot is reused: setState does not replace FAILED, pushes need WAIT, and
    // nothing is left to pop.
    slot->state = STATE_FAILED;
    release(inquiry);
}

void VekInquiryQueue::abandonSentOn(int32_t handle)
{
    // -1 marks an exchange that has sent nothing yet; without this test such a call would fail
    // every one still waiting for its first send.
    if (handle == -1) return;
    DruLockGuard guard(_mutex);
    std::vector<uint32_t> ended;
    // An exchange that has sent everything is no longer in the set, so it keeps ALL_SENT and can
    // still be answered or expire.
    for (uint32_t index : _holding)
        if (_inquiries[index].sentOn == handle) ended.push_back(index);
    for (uint32_t index : ended) {
        _inquiries[index].state = STATE_FAILED;
        release(index);
    }
}

size_t VekInquiryQueue::heldBytes()
{
    DruLockGuard guard(_mutex);
    size_t bytes = 0;
    for (uint32_t index : _holding) {
        const Inquiry& slot = _inquiries[index];
        for (const std::vector<uint8_t>& block : slot.blocks) bytes += block.size();
        // Texts count two bytes per unit, so 10 units add 20.
        for (const DruString& text : slot.texts) bytes += text.length() * sizeof(char16_t);
    }
    return bytes;
}

uint64_t VekInquiryQueue::context(uint32_t inquiry, uint64_t key)
{
    if (inquiry >= _count) return 0;
    DruLockGuard guard(_mutex);
    const Inquiry* slot = ownedSlot(inquiry, key);
    // 0 also stands for a number outside the ring or a slot owned by another key.
    return slot ? slot->context : 0;
}

bool VekInquiryQueue::isAwaitingAnswer(uint32_t inquiry, uint64_t key)
{
    if (inquiry >= _count) return false;
    DruLockGuard guard(_mutex);
    const Inquiry* slot = ownedSlot(inquiry, key);
    return slot && (slot->state == STATE_WAIT || slot->state == STATE_ALL_SENT);
}

} // namespace Uvra
