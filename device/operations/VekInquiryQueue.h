#pragma once

#include "DruMutex.h"
#include "DruObject.h"
#include "DruString.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace Uvra {

// The inquiry number of an operation that started no exchange with a printer, and of a report
// that answers none.
constexpr int32_t NO_INQUIRY = -1;

// The ring of inquiries that joins a web request to a printer's answers: each slot ties one
// exchange with one printer to its state, its time-out and the messages still to be sent. The
// inquiry number is the slot index. Slots are reused in turn without looking at their state, so
// only the owner check protects an exchange against a later reuse of its slot.
//
// The messages an exchange still holds (file blocks of many MiB among them) are given back as
// soon as it ends: when its time-out has passed (at the next open, or when a send asks for the
// next message), when a send is lost, and when the connection it was sent on closes.
//
// Every operation holds _mutex for its whole work (after the range check of the number); no
// operation calls out of the queue while holding it.
class VekInquiryQueue : public DruObject {
public:
    static constexpr uint32_t SLOT_COUNT = 20000;
    static constexpr int32_t DEFAULT_TIMEOUT = 30000;
    static constexpr int64_t NO_OWNER = -1;

    // State codes; the web console shows STATE_ALL_SENT as "WAIT" too.
    static constexpr int32_t STATE_EXPIRED = 0;
    static constexpr int32_t STATE_WAIT = 1;
    static constexpr int32_t STATE_FAILED = 2;
    static constexpr int32_t STATE_NODATA = 3;
    static constexpr int32_t STATE_SUCCESS = 4;
    static constexpr int32_t STATE_ALL_SENT = 5;

    struct Inquiry {
        int32_t state = STATE_EXPIRED;
        uint32_t startTick = 0;
        int64_t owner = NO_OWNER;
        std::deque<uint16_t> ids;                // the three deques always have the same length
        std::deque<DruString> texts;
        std::deque<std::vector<uint8_t>> blocks;
        uint64_t context = 0;                    // key of the user who started the exchange
        int32_t timeout = DEFAULT_TIMEOUT;       // ms after startTick
        int32_t sentOn = -1;                     // the connection its last message went to
    };

    using TickSource = std::function<uint32_t()>;

    // The tick source gives milliseconds that wrap at 2^32 (the system tick count by default).
    explicit VekInquiryQueue(TickSource ticks = TickSource());
    ~VekInquiryQueue() override;

    // The word the web console shows for a state code ("FAILED" for an unknown one).
    static DruString stateWord(int32_t state);

    // A slot for an exchange that is already finished: SUCCESS, no owner, never expires.
    uint32_t openCompleted();
    // A slot for an exchange with the printer: WAIT, owned by the key, with the user's key.
    uint32_t open(uint64_t printerKey, uint64_t context);

    // The push operations append only to an owned slot in state WAIT; each adds its share to the
    // time-out (extraMs, or DEFAULT_TIMEOUT for a text).
    bool pushMessage(uint32_t inquiry, uint64_t key, uint16_t id, uint32_t extraMs);
    bool pushText(uint32_t inquiry, uint64_t key, uint16_t id, const DruString& text);
    // True whenever the owner is the key, even when nothing was queued.
    bool pushBytes(uint32_t inquiry, uint64_t key, uint16_t id, const uint8_t* bytes, uint32_t length,
                   uint32_t extraMs);
    // The same, taking the block over without a copy (file pushes).
    bool pushBytes(uint32_t inquiry, uint64_t key, uint16_t id, std::vector<uint8_t>&& block, uint32_t extraMs);
    void extendTimeout(uint32_t inquiry, uint64_t key, uint32_t ms);
    // Never overwrites FAILED.
    void setState(uint32_t inquiry, uint64_t key, int32_t state);
    // The state for polling: FAILED for a number outside the ring, EXPIRED for an owned slot
    // whose time-out has passed.
    int32_t state(uint32_t inquiry);
    // Takes the first queued message, to be sent on the connection `handle`; the state becomes
    // WAIT while more remain, else ALL_SENT. False when none is queued, and for an exchange whose
    // time-out has passed (what it held is given back).
    bool popMessage(uint32_t inquiry, uint64_t key, uint16_t& id, DruString& text, std::vector<uint8_t>& bytes,
                    int32_t handle = -1);
    // The exchange cannot go on (its message was lost): FAILED, and its queued messages are
    // given back.
    void abandon(uint32_t inquiry, uint64_t key);
    // The connection has closed: every exchange that sent on it and still holds messages becomes
    // FAILED and gives them back.
    void abandonSentOn(int32_t handle);
    // The bytes of the file blocks and texts the ring still holds (for tests and diagnostics).
    size_t heldBytes();
    uint64_t context(uint32_t inquiry, uint64_t key);
    // True while the printer's exchange awaits an answer: the slot is the key's, in WAIT or
    // ALL_SENT (its time-out is not looked at).
    bool isAwaitingAnswer(uint32_t inquiry, uint64_t key);

private:
    uint32_t take(int32_t state, int64_t owner, uint64_t context);
    // The slot when the number is in range and owned by the key; caller holds _mutex.
    Inquiry* ownedSlot(uint32_t inquiry, uint64_t key);
    static void addTimeout(Inquiry& slot, uint32_t ms);
    // True when the owned slot's time-out has passed at tick `now`.
    static bool expired(const Inquiry& slot, uint32_t now);
    // Gives the slot's queued messages back; caller holds _mutex.
    void release(uint32_t index);
    // A message was queued on the slot; caller holds _mutex.
    void holds(uint32_t index) { _holding.insert(index); }
    // Gives back what the expired slots hold; caller holds _mutex.
    void releaseExpired();

    TickSource _ticks;
    std::shared_ptr<Inquiry[]> _inquiries; // guarded by _mutex
    uint32_t _next = 0;                    // guarded by _mutex
    std::unordered_set<uint32_t> _holding; // guarded by _mutex: slots with queued messages
    const uint32_t _count = SLOT_COUNT;
    DruMutex _mutex;
};

} // namespace Uvra
