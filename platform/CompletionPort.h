#pragma once

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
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

// Completion port over epoll: a socket is associated with a key and gets a connection id that is
// never reused, so state is keyed by connection and a recycled fd number can never receive another
// connection's completion. At most one receive and one send may be pending per connection; each
// posted operation yields exactly one record, always queued (never delivered inside the post call).
// The transfers themselves run on the port's own I/O threads, each watching a share of the
// connections (or at once inside the post call when the socket is ready); any number of workers
// take records with getQueuedCompletion.
class CompletionPort {
public:
    static constexpr int OP_RECEIVE = 1;
    static constexpr int OP_SEND = 2;
    static constexpr int ERROR_ABORTED = ECANCELED;

    // ioThreads: how many I/O threads share the connections (0: one per four processors, at most
    // four, at least one). Throws std::system_error when epoll, the wake-up eventfd or an I/O
    // thread cannot be made.
    explicit CompletionPort(int ioThreads = 0);
    // Stops the I/O threads. Records still queued and operations still pending are dropped; the
    // port never closes an associated fd (its owner does).
    ~CompletionPort();
    CompletionPort(const CompletionPort&) = delete;
    CompletionPort& operator=(const CompletionPort&) = delete;

    // Binds a non-blocking socket to the port. Returns the connection id, or 0 with `error` set.
    // The fd must stay open until dissociate(connection) has returned.
    uint64_t associate(int fd, uintptr_t key, int& error);

    // Post a receive into `buffer` (any number of bytes up to `length`) or a send of all `length`
    // bytes. The buffer must stay live until its record has been taken. False with `error` set
    // (no record follows) when the connection is unknown or dissociated (ENOTSOCK), when an
    // operation of that kind is already pending (EALREADY), or when `length` is 0 (EINVAL).
    // Every transfer outcome, failures included, arrives as a record.
    bool postReceive(uint64_t connection, void* buffer, uint32_t length, int& error);
    bool postSend(uint64_t connection, const void* buffer, uint32_t length, int& error);

    // Ends the connection's association: its pending operations complete with ERROR_ABORTED (their
    // records are queued like any other, so reference counts held for them can drop), later posts
    // fail with ENOTSOCK. Call before the fd is closed. Unknown ids are ignored.
    void dissociate(uint64_t connection);

    // Queues a record that carries only a key (wake-ups and quit requests).
    void postQueuedCompletion(uintptr_t key, int operation = 0, uint32_t bytes = 0);

    // Takes the oldest record; waits at most timeoutMs (negative: without limit).
    // False when the time ran out or the port is being destroyed.
    bool getQueuedCompletion(CompletionRecord& record, int timeoutMs = -1);

private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;

    ConnectionPtr find(uint64_t connection);
    bool post(uint64_t connection, int operation, void* buffer, uint32_t length, int& error);
    void ioLoop(int epoll);
    void closeEpolls();
    void handleReady(const ConnectionPtr& c, uint32_t events);
    bool tryReceive(Connection& c);
    bool trySend(Connection& c);
    void rearm(Connection& c);
    void enqueue(const CompletionRecord& record);

    std::vector<int> _epolls;  // one per I/O thread; a connection stays with the one it was given
    int _wakeFd = -1;
    std::vector<std::thread> _ioThreads;

    std::shared_mutex _mapLock;
    std::unordered_map<uint64_t, ConnectionPtr> _connections;  // guarded by _mapLock
    uint64_t _nextConnection = 1;                               // guarded by _mapLock

    // Lock order: a connection's lock, then _queueLock.
    std::mutex _queueLock;
    std::condition_variable _queueReady;
    std::deque<CompletionRecord> _queue;  // guarded by _queueLock
    bool _closing = false;                // guarded by _queueLock
    int _sleepers = 0;                    // workers waiting for a record; guarded by _queueLock
    std::atomic<size_t> _queued{0};       // records queued, for a look without the lock
};

}  // namespace Uvra
