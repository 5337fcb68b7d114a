#pragma once

#include "DruMutex.h"
#include "DruObject.h"
#include "DruString.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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
    // Takes the first queued message; the state becomes WAIT while more remain, else ALL_SENT.
    bool popMessage(uint32_t inquiry, uint64_t key, uint16_t& id, DruString& text, std::vector<uint8_t>& bytes);
    uint64_t context(uint32_t inquiry, uint64_t key);
    // True while the printer's exchange awaits an answer: the slot is the key's, in WAIT or
    // ALL_SENT (its time-out is not looked at).
    bool isAwaitingAnswer(uint32_t inquiry, uint64_t key);

private:
    uint32_t take(int32_t state, int64_t owner, uint64_t context);
    // The slot when the number is in range and owned by the key; caller holds _mutex.
    Inquiry* ownedSlot(uint32_t inquiry, uint64_t key);
    static void addTimeout(Inquiry& slot, uint32_t ms);

    TickSource _ticks;
    std::shared_ptr<Inquiry[]> _inquiries; // guarded by _mutex
    uint32_t _next = 0;                    // guarded by _mutex
    const uint32_t _count = SLOT_COUNT;
    DruMutex _mutex;
};

} // namespace Uvra
