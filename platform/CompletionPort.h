#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Uvra {

// One finished operation, as a worker takes it from the port.
struct CompletionRecord {
    uintptr_t key = 0;        // the key given to associate, or to postQueuedCompletion
    int operation = 0;        // OP_RECEIVE, OP_SEND, or the value given to postQueuedCompletion
    uint32_t bytes = 0;       // bytes moved; a receive of 0 bytes without error is the peer's close
    int error = 0;            // 0, the errno of the failed transfer, or ERROR_ABORTED
    uint64_t connection = 0;  // the connection the record belongs to; 0 for posted records
};

// Completion port over epoll, in lanes: each lane has its own epoll set and is served by one
// worker thread at a time, which waits for readiness, performs the transfers of its connections
// itself and takes their records, so no record travels between threads on the common path.
//
// A socket is associated with a key and gets a connection id that is never reused, so state is
// keyed by connection and a recycled fd number never receives another connection's completion.
// Sockets are registered once, edge-triggered, for both directions; readiness is remembered per
// connection, so a post on a socket already known to be ready is taken up without a system call
// to re-arm it. At most one receive and one send may be pending per connection; each successful
// post yields exactly one record, always taken through getQueuedCompletion and never delivered
// inside the post call. On the thread serving the connection's lane, a send posted while the
// socket is known to be writable goes out within the post (the reply leaves without waiting for
// the rest of the thread's work; its record still comes through getQueuedCompletion), and any
// other post is taken up at that thread's next getQueuedCompletion; a post from any other thread
// is handed to the lane and wakes it if it sleeps.
//
// Locks: a connection's lock guards its state and is held across its transfers (so dissociate
// never races a transfer on the fd); a lane's inbox lock is taken inside it. The slot table lock
// is taken only by associate and dissociate, never inside another lock.
class CompletionPort {
public:
    static constexpr int OP_RECEIVE = 1;
    static constexpr int OP_SEND = 2;
    static constexpr int ERROR_ABORTED = ECANCELED;

    // lanes: how many worker threads take records (at least 1). Throws std::system_error when an
    // epoll set or a wake-up eventfd cannot be made.
    explicit CompletionPort(int lanes = 1);
    // Records still queued and operations still pending are dropped; the port never closes an
    // associated fd (its owner does). No thread may still be in getQueuedCompletion.
    ~CompletionPort();
    CompletionPort(const CompletionPort&) = delete;
    CompletionPort& operator=(const CompletionPort&) = delete;

    int laneCount() const { return static_cast<int>(_lanes.size()); }

    // Binds a non-blocking socket to the port, on the lane with the fewest connections. Returns
    // the connection id, or 0 with `error` set. The fd must stay open until dissociate has returned.
    uint64_t associate(int fd, uintptr_t key, int& error);
    // The lane whose thread takes the connection's records; -1 for an unknown connection.
    int laneOf(uint64_t connection);

    // Post a receive into `buffer` (any number of bytes up to `length`) or a send of all `length`
    // bytes. The buffer must stay live until its record has been taken. False with `error` set
    // (no record follows) when the connection is unknown or dissociated (ENOTSOCK), when an
    // operation of that kind is already pending (EALREADY), or when `length` is 0 (EINVAL).
    // Every transfer outcome, failures included, arrives as a record.
    bool postReceive(uint64_t connection, void* buffer, uint32_t length, int& error);
    bool postSend(uint64_t connection, const void* buffer, uint32_t length, int& error);

    // Ends the connection's association: its pending operations complete with ERROR_ABORTED (their
    // records are queued like any other, so reference counts held for them can drop), later posts
    // fail with ENOTSOCK. No transfer on the fd is running once it returns: call it before the fd
    // is closed. Unknown ids are ignored.
    void dissociate(uint64_t connection);

    // Queues a record on a lane (wake-ups, quit requests, and results a caller produced itself).
    void postQueuedCompletion(int lane, uintptr_t key, int operation = 0, uint32_t bytes = 0,
                              uint64_t connection = 0);

    // Serves the lane from the calling thread: takes its oldest record, performing the lane's
    // ready transfers and waiting for readiness as needed; waits at most timeoutMs (negative:
    // without limit). False when the time ran out, the lane does not exist or the port is closing.
    bool getQueuedCompletion(int lane, CompletionRecord& record, int timeoutMs = -1);
    // The same, taking up to `max` records at once (all that are ready once the first is there):
    // the count taken, 0 when getQueuedCompletion would have answered false.
    int getQueuedCompletions(int lane, CompletionRecord* records, int max, int timeoutMs = -1);

private:
    struct Slot;
    struct Lane;

    Slot* slotOf(uint64_t connection);
    bool post(uint64_t connection, int operation, void* buffer, uint32_t length, int& error);
    bool servesLane(int lane) const;
    template <class Item>
    void handOver(Lane& lane, std::deque<Item>& own, std::vector<Item>& inbox, const Item& item);
    void schedule(Slot& slot, uint64_t id);
    void deliver(int lane, const CompletionRecord& record);
    void attempt(Lane& lane, uint64_t id, uint32_t events);
    void transfer(Lane& lane, Slot& slot, uint64_t id);
    void drainInbox(Lane& lane);
    bool waitForEvents(Lane& lane, int timeoutMs);
    void closeLanes();

    const uint64_t _serial;
    std::vector<std::unique_ptr<Lane>> _lanes;

    // Slots are made in chunks that never move, so a lookup by id takes no table lock.
    static constexpr uint32_t CHUNK_SLOTS = 256;
    static constexpr uint32_t MAX_CHUNKS = 4096;
    std::unique_ptr<std::atomic<Slot*>[]> _chunks;  // written under _slotLock
    std::mutex _slotLock;
    std::vector<uint32_t> _freeSlots;  // guarded by _slotLock
    uint32_t _slotCount = 0;           // guarded by _slotLock
    std::atomic<bool> _closing{false};
};

}  // namespace Uvra
