#include "CompletionPort.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

namespace Uvra {

// One connection's state. Slots are reused for later connections; the generation in the upper
// half of an id tells a stale id (or a stale event, or a stale ready-list entry) from the live one.
struct CompletionPort::Slot {
    std::mutex lock;
    // Everything below is guarded by lock.
    uint32_t generation = 0;
    bool live = false;
    int fd = -1;
    int lane = 0;
    uintptr_t key = 0;
    // Readiness learned from the socket: true until a transfer meets EAGAIN (or a receive comes
    // back short, after which the edge-triggered set reports the next arrival).
    bool readReady = false;
    bool writeReady = false;
    // The set has reported the peer's close or an error: the socket stays readable (end of
    // stream or the error) with no further edge, so a short read does not end readiness.
    bool readEnded = false;
    bool scheduled = false;  // on its lane's ready list or inbox
    bool receivePending = false;
    char* receiveBuffer = nullptr;
    uint32_t receiveLength = 0;
    bool sendPending = false;
    const char* sendBuffer = nullptr;
    uint32_t sendLength = 0;
    uint32_t sent = 0;

    uint64_t id(uint32_t index) const { return (uint64_t(generation) << 32) | (uint64_t(index) + 1); }
    CompletionRecord record(uint64_t id, int operation, uint32_t bytes, int error) const {
        return CompletionRecord{key, operation, bytes, error, id};
    }
};

struct CompletionPort::Lane {
    int index = 0;
    int epoll = -1;
    int wakeFd = -1;
    std::atomic<int> connections{0};

    // Handed over by other threads.
    std::mutex inboxLock;
    std::vector<CompletionRecord> inboxRecords;  // guarded by inboxLock
    std::vector<uint64_t> inboxReady;            // guarded by inboxLock
    std::atomic<bool> inboxFull{false};
    // The serving thread is (about to be) blocked in epoll_wait: a hand-over must wake it.
    std::atomic<bool> sleeping{false};

    // Touched only by the thread serving the lane.
    std::deque<CompletionRecord> records;
    std::deque<uint64_t> ready;
    std::vector<CompletionRecord> takenRecords;
    std::vector<uint64_t> takenReady;
    int sinceEvents = 0;
};

namespace {

constexpr uint64_t WAKE_TAG = 0;
constexpr int MAX_EVENTS = 256;
// Ready-list work a lane does before it looks at its epoll set again, so a connection that
// always has more to read cannot keep the others waiting.
constexpr int LOCAL_TURNS_BEFORE_EVENTS = 32;
constexpr uint32_t READ_EVENTS = EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP;
constexpr uint32_t WRITE_EVENTS = EPOLLOUT | EPOLLERR | EPOLLHUP;

// The lane the calling thread serves, set when it takes records; ports are told apart by a serial
// number that is never reused, so a binding left from a destroyed port never matches a new one.
thread_local uint64_t servedPort = 0;
thread_local int servedLane = -1;
std::atomic<uint64_t> nextPortSerial{1};

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

uint32_t slotIndex(uint64_t id) { return uint32_t(id & 0xFFFFFFFFu) - 1; }
uint32_t generationOf(uint64_t id) { return uint32_t(id >> 32); }

}  // namespace

CompletionPort::CompletionPort(int lanes)
    : _serial(nextPortSerial.fetch_add(1)), _chunks(new std::atomic<Slot*>[MAX_CHUNKS]) {
    for (uint32_t i = 0; i < MAX_CHUNKS; ++i) _chunks[i].store(nullptr, std::memory_order_relaxed);
    int count = lanes > 0 ? lanes : 1;
    for (int i = 0; i < count; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->index = i;
        lane->epoll = epoll_create1(EPOLL_CLOEXEC);
        lane->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = WAKE_TAG;
        bool ok = lane->epoll >= 0 && lane->wakeFd >= 0 &&
                  epoll_ctl(lane->epoll, EPOLL_CTL_ADD, lane->wakeFd, &ev) == 0;
        int saved = errno;
        _lanes.push_back(std::move(lane));
        if (!ok) {
            closeLanes();
            throw std::system_error(saved, std::generic_category(), "epoll");
        }
    }
}

CompletionPort::~CompletionPort() {
    _closing.store(true);
    closeLanes();
    for (uint32_t i = 0; i < MAX_CHUNKS; ++i) delete[] _chunks[i].exchange(nullptr);
}

void CompletionPort::closeLanes() {
    for (auto& lane : _lanes) {
        if (lane->epoll >= 0) close(lane->epoll);
        if (lane->wakeFd >= 0) close(lane->wakeFd);
        lane->epoll = lane->wakeFd = -1;
    }
    _lanes.clear();
}

// ---- connections

CompletionPort::Slot* CompletionPort::slotOf(uint64_t connection) {
    uint32_t low = uint32_t(connection & 0xFFFFFFFFu);
    if (low == 0) return nullptr;
    uint32_t index = low - 1;
    if (index / CHUNK_SLOTS >= MAX_CHUNKS) return nullptr;
    Slot* chunk = _chunks[index / CHUNK_SLOTS].load(std::memory_order_acquire);
    return chunk ? &chunk[index % CHUNK_SLOTS] : nullptr;
}

uint64_t CompletionPort::associate(int fd, uintptr_t key, int& error) {
    if (fd < 0) {
        error = EBADF;
        return 0;
    }
    uint32_t index;
    {
        std::lock_guard<std::mutex> guard(_slotLock);
        if (!_freeSlots.empty()) {
            index = _freeSlots.back();
            _freeSlots.pop_back();
        } else {
            if (_slotCount >= CHUNK_SLOTS * MAX_CHUNKS) {
                error = EMFILE;
                return 0;
            }
            index = _slotCount++;
            if (index % CHUNK_SLOTS == 0)
                _chunks[index / CHUNK_SLOTS].store(new Slot[CHUNK_SLOTS], std::memory_order_release);
        }
    }
    Lane* lane = _lanes[0].get();
    for (auto& candidate : _lanes)
        if (candidate->connections.load() < lane->connections.load()) lane = candidate.get();
    Slot& slot = *slotOf(uint64_t(index) + 1);
    uint64_t id;
    {
        std::lock_guard<std::mutex> guard(slot.lock);
        slot.fd = fd;
        slot.key = key;
        slot.lane = lane->index;
        slot.live = true;
        // A socket may hold bytes already: the first receive tries at once.
        slot.readReady = true;
        slot.writeReady = true;
        slot.readEnded = false;
        slot.scheduled = false;
        slot.receivePending = slot.sendPending = false;
        id = slot.id(index);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = id;
        if (epoll_ctl(lane->epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            error = errno;
            slot.live = false;
            slot.fd = -1;
            ++slot.generation;
            std::lock_guard<std::mutex> table(_slotLock);
            _freeSlots.push_back(index);
            return 0;
        }
    }
    lane->connections.fetch_add(1);
    error = 0;
    return id;
}

int CompletionPort::laneOf(uint64_t connection) {
    Slot* slot = slotOf(connection);
    if (!slot) return -1;
    std::lock_guard<std::mutex> guard(slot->lock);
    return slot->live && slot->generation == generationOf(connection) ? slot->lane : -1;
}

void CompletionPort::dissociate(uint64_t connection) {
    Slot* slot = slotOf(connection);
    if (!slot) return;
    CompletionRecord aborted[2];
    int abortedCount = 0;
    int lane;
    {
        std::lock_guard<std::mutex> guard(slot->lock);
        if (!slot->live || slot->generation != generationOf(connection)) return;
        lane = slot->lane;
        slot->live = false;
        epoll_ctl(_lanes[lane]->epoll, EPOLL_CTL_DEL, slot->fd, nullptr);
        if (slot->receivePending) aborted[abortedCount++] = slot->record(connection, OP_RECEIVE, 0, ERROR_ABORTED);
        if (slot->sendPending) aborted[abortedCount++] = slot->record(connection, OP_SEND, 0, ERROR_ABORTED);
        slot->receivePending = slot->sendPending = false;
        slot->scheduled = false;
        slot->fd = -1;
        // Stale ids, events and ready-list entries no longer match.
        ++slot->generation;
    }
    _lanes[lane]->connections.fetch_sub(1);
    for (int i = 0; i < abortedCount; ++i) deliver(lane, aborted[i]);
    std::lock_guard<std::mutex> table(_slotLock);
    _freeSlots.push_back(slotIndex(connection));
}

// ---- posting

bool CompletionPort::servesLane(int lane) const { return servedPort == _serial && servedLane == lane; }

bool CompletionPort::postReceive(uint64_t connection, void* buffer, uint32_t length, int& error) {
    return post(connection, OP_RECEIVE, buffer, length, error);
}

bool CompletionPort::postSend(uint64_t connection, const void* buffer, uint32_t length, int& error) {
    return post(connection, OP_SEND, const_cast<void*>(buffer), length, error);
}

bool CompletionPort::post(uint64_t connection, int operation, void* buffer, uint32_t length,
                          int& error) {
    if (length == 0 || buffer == nullptr) {
        error = EINVAL;
        return false;
    }
    Slot* slot = slotOf(connection);
    if (!slot) {
        error = ENOTSOCK;
        return false;
    }
    std::lock_guard<std::mutex> guard(slot->lock);
    if (!slot->live || slot->generation != generationOf(connection)) {
        error = ENOTSOCK;
        return false;
    }
    bool ready;
    if (operation == OP_RECEIVE) {
        if (slot->receivePending) {
            error = EALREADY;
            return false;
        }
        slot->receivePending = true;
        slot->receiveBuffer = static_cast<char*>(buffer);
        slot->receiveLength = length;
        ready = slot->readReady;
    } else {
        if (slot->sendPending) {
            error = EALREADY;
            return false;
        }
        slot->sendPending = true;
        slot->sendBuffer = static_cast<const char*>(buffer);
        slot->sendLength = length;
        slot->sent = 0;
        ready = slot->writeReady;
    }
    // Not ready: the next edge of the socket takes it up.
    if (ready) {
        if (operation == OP_SEND && servesLane(slot->lane))
            transfer(*_lanes[slot->lane], *slot, connection);
        else
            schedule(*slot, connection);
    }
    error = 0;
    return true;
}

// Puts an item on the lane: straight on its own list when the caller serves the lane, otherwise in
// its inbox, waking the lane when it sleeps.
template <class Item>
void CompletionPort::handOver(Lane& lane, std::deque<Item>& own, std::vector<Item>& inbox, const Item& item) {
    if (servesLane(lane.index)) {
        own.push_back(item);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lane.inboxLock);
        inbox.push_back(item);
        lane.inboxFull.store(true);
    }
    if (lane.sleeping.load()) {
        uint64_t one = 1;
        ssize_t ignored = write(lane.wakeFd, &one, sizeof one);
        (void)ignored;
    }
}

// Caller holds slot.lock.
void CompletionPort::schedule(Slot& slot, uint64_t id) {
    if (slot.scheduled) return;
    slot.scheduled = true;
    Lane& lane = *_lanes[slot.lane];
    handOver(lane, lane.ready, lane.inboxReady, id);
}

void CompletionPort::deliver(int laneIndex, const CompletionRecord& record) {
    Lane& lane = *_lanes[laneIndex];
    handOver(lane, lane.records, lane.inboxRecords, record);
}

void CompletionPort::postQueuedCompletion(int lane, uintptr_t key, int operation, uint32_t bytes,
                                          uint64_t connection) {
    if (lane < 0 || lane >= laneCount()) return;
    deliver(lane, CompletionRecord{key, operation, bytes, 0, connection});
}

// ---- serving a lane

// Caller holds slot.lock and serves the slot's lane. Performs what is pending and ready; each
// finished operation becomes a record of the lane.
void CompletionPort::transfer(Lane& lane, Slot& slot, uint64_t id) {
    if (slot.receivePending && slot.readReady) {
        ssize_t n;
        do {
            n = recv(slot.fd, slot.receiveBuffer, slot.receiveLength, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && wouldBlock(errno)) {
            slot.readReady = false;
        } else {
            slot.receivePending = false;
            if (n < 0) {
                lane.records.push_back(slot.record(id, OP_RECEIVE, 0, errno));
            } else {
                // A short read emptied the socket; the set reports the next arrival (but not an
                // end of stream that came before the read).
                if (n > 0 && uint32_t(n) < slot.receiveLength && !slot.readEnded) slot.readReady = false;
                lane.records.push_back(slot.record(id, OP_RECEIVE, uint32_t(n), 0));
            }
        }
    }
    if (slot.sendPending && slot.writeReady) {
        int error = 0;
        while (slot.sent < slot.sendLength) {
            ssize_t n = send(slot.fd, slot.sendBuffer + slot.sent, slot.sendLength - slot.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            slot.sent += uint32_t(n);
        }
        if (error != 0 && wouldBlock(error)) {
            slot.writeReady = false;
        } else {
            slot.sendPending = false;
            lane.records.push_back(slot.record(id, OP_SEND, slot.sent, error));
        }
    }
}

// A ready-list entry (events 0) or an event of the lane's set.
void CompletionPort::attempt(Lane& lane, uint64_t id, uint32_t events) {
    Slot* slot = slotOf(id);
    if (!slot) return;
    std::lock_guard<std::mutex> guard(slot->lock);
    if (!slot->live || slot->generation != generationOf(id)) return;
    if (events == 0) slot->scheduled = false;
    if (events & READ_EVENTS) slot->readReady = true;
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) slot->readEnded = true;
    if (events & WRITE_EVENTS) slot->writeReady = true;
    transfer(lane, *slot, id);
}

void CompletionPort::drainInbox(Lane& lane) {
    {
        std::lock_guard<std::mutex> guard(lane.inboxLock);
        lane.takenRecords.swap(lane.inboxRecords);
        lane.takenReady.swap(lane.inboxReady);
        lane.inboxFull.store(false);
    }
    for (const CompletionRecord& record : lane.takenRecords) lane.records.push_back(record);
    for (uint64_t id : lane.takenReady) lane.ready.push_back(id);
    lane.takenRecords.clear();
    lane.takenReady.clear();
}

// Collects the lane's events, waiting at most timeoutMs. False when the wait failed.
bool CompletionPort::waitForEvents(Lane& lane, int timeoutMs) {
    epoll_event events[MAX_EVENTS];
    if (timeoutMs != 0) {
        // Announce the sleep, then look once more: a hand-over made before the announcement is
        // seen here, one made after it writes the eventfd.
        lane.sleeping.store(true);
        if (lane.inboxFull.load() || _closing.load()) timeoutMs = 0;
    }
    int n = epoll_wait(lane.epoll, events, MAX_EVENTS, timeoutMs);
    lane.sleeping.store(false);
    if (n < 0) return errno == EINTR;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == WAKE_TAG) {
            uint64_t count;
            ssize_t ignored = read(lane.wakeFd, &count, sizeof count);
            (void)ignored;
            continue;
        }
        attempt(lane, events[i].data.u64, events[i].events);
    }
    return true;
}

bool CompletionPort::getQueuedCompletion(int laneIndex, CompletionRecord& record, int timeoutMs) {
    if (laneIndex < 0 || laneIndex >= laneCount()) return false;
    Lane& lane = *_lanes[laneIndex];
    servedPort = _serial;
    servedLane = laneIndex;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end =
        timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point();
    for (;;) {
        if (_closing.load(std::memory_order_relaxed)) return false;
        if (!lane.records.empty()) {
            record = lane.records.front();
            lane.records.pop_front();
            return true;
        }
        if (lane.inboxFull.load()) drainInbox(lane);
        if (!lane.ready.empty()) {
            if (++lane.sinceEvents >= LOCAL_TURNS_BEFORE_EVENTS) {
                lane.sinceEvents = 0;
                waitForEvents(lane, 0);
            }
            uint64_t id = lane.ready.front();
            lane.ready.pop_front();
            attempt(lane, id, 0);
            continue;
        }
        if (!lane.records.empty()) continue;
        lane.sinceEvents = 0;
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left = timeoutMs == 0
                            ? 0
                            : std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 && timeoutMs > 0) {
                // One last look without waiting.
                waitForEvents(lane, 0);
                if (lane.records.empty() && lane.ready.empty() && !lane.inboxFull.load()) return false;
                continue;
            }
            wait = int(left > 0 ? left : 0);
        }
        if (!waitForEvents(lane, wait)) return false;
        if (wait == 0 && lane.records.empty() && lane.ready.empty() && !lane.inboxFull.load()) return false;
    }
}

int CompletionPort::getQueuedCompletions(int laneIndex, CompletionRecord* records, int max, int timeoutMs)
{
    if (max < 1 || !getQueuedCompletion(laneIndex, records[0], timeoutMs)) return 0;
    Lane& lane = *_lanes[laneIndex];
    int taken = 1;
    while (taken < max && !lane.records.empty()) {
        records[taken++] = lane.records.front();
        lane.records.pop_front();
    }
    return taken;
}

}  // namespace Uvra
