#include "CompletionPort.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

namespace Uvra {

struct CompletionPort::Connection {
    uint64_t id = 0;
    int fd = -1;
    int epoll = -1;  // the I/O thread's epoll that watches this connection
    uintptr_t key = 0;
    std::mutex lock;
    bool dissociated = false;     // guarded by lock
    bool receivePending = false;  // guarded by lock
    char* receiveBuffer = nullptr;
    uint32_t receiveLength = 0;
    bool sendPending = false;  // guarded by lock
    const char* sendBuffer = nullptr;
    uint32_t sendLength = 0;
    uint32_t sent = 0;

    CompletionRecord record(int operation, uint32_t bytes, int error) const {
        return CompletionRecord{key, operation, bytes, error, id};
    }
};

namespace {

constexpr uint64_t WAKE_TAG = 0;

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// How long a worker looks for a record before it sleeps.
constexpr int SPIN_BEFORE_SLEEP_US = 50;

}  // namespace

namespace {

int defaultIoThreads() {
    unsigned processors = std::thread::hardware_concurrency();
    int n = static_cast<int>(processors / 4);
    return n < 1 ? 1 : (n > 4 ? 4 : n);
}

}  // namespace

CompletionPort::CompletionPort(int ioThreads) {
    int count = ioThreads > 0 ? ioThreads : defaultIoThreads();
    _wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_wakeFd < 0) throwErrno("eventfd");
    // The one wake-up eventfd is watched by every epoll; once written it stays readable, so every
    // I/O thread sees it.
    for (int i = 0; i < count; ++i) {
        int epoll = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = WAKE_TAG;
        if (epoll < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, _wakeFd, &ev) != 0) {
            int saved = errno;
            if (epoll >= 0) close(epoll);
            closeEpolls();
            throw std::system_error(saved, std::generic_category(), "epoll");
        }
        _epolls.push_back(epoll);
    }
    try {
        for (int epoll : _epolls) _ioThreads.emplace_back([this, epoll] { ioLoop(epoll); });
    } catch (...) {
        uint64_t one = 1;
        ssize_t ignored = write(_wakeFd, &one, sizeof one);
        (void)ignored;
        for (auto& thread : _ioThreads) thread.join();
        closeEpolls();
        throw;
    }
}

void CompletionPort::closeEpolls() {
    for (int epoll : _epolls) close(epoll);
    _epolls.clear();
    close(_wakeFd);
}

CompletionPort::~CompletionPort() {
    {
        std::lock_guard<std::mutex> guard(_queueLock);
        _closing = true;
    }
    _queueReady.notify_all();
    uint64_t one = 1;
    ssize_t ignored = write(_wakeFd, &one, sizeof one);
    (void)ignored;
    for (auto& thread : _ioThreads)
        if (thread.joinable()) thread.join();
    closeEpolls();
}

uint64_t CompletionPort::associate(int fd, uintptr_t key, int& error) {
    if (fd < 0) {
        error = EBADF;
        return 0;
    }
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    c->key = key;
    std::lock_guard<std::shared_mutex> guard(_mapLock);
    c->id = _nextConnection++;
    c->epoll = _epolls[c->id % _epolls.size()];
    // Registered disarmed; a post arms it for the directions that have pending operations.
    epoll_event ev{};
    ev.events = EPOLLONESHOT;
    ev.data.u64 = c->id;
    if (epoll_ctl(c->epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        error = errno;
        return 0;
    }
    _connections.emplace(c->id, c);
    error = 0;
    return c->id;
}

CompletionPort::ConnectionPtr CompletionPort::find(uint64_t connection) {
    std::shared_lock<std::shared_mutex> guard(_mapLock);
    auto it = _connections.find(connection);
    return it == _connections.end() ? nullptr : it->second;
}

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
    ConnectionPtr c = find(connection);
    if (!c) {
        error = ENOTSOCK;
        return false;
    }
    std::lock_guard<std::mutex> guard(c->lock);
    if (c->dissociated) {
        error = ENOTSOCK;
        return false;
    }
    bool done;
    if (operation == OP_RECEIVE) {
        if (c->receivePending) {
            error = EALREADY;
            return false;
        }
        c->receivePending = true;
        c->receiveBuffer = static_cast<char*>(buffer);
        c->receiveLength = length;
        done = tryReceive(*c);
    } else {
        if (c->sendPending) {
            error = EALREADY;
            return false;
        }
        c->sendPending = true;
        c->sendBuffer = static_cast<const char*>(buffer);
        c->sendLength = length;
        c->sent = 0;
        done = trySend(*c);
    }
    if (!done) rearm(*c);
    error = 0;
    return true;
}

// Caller holds c.lock and a receive is pending. True when the receive completed (record queued).
bool CompletionPort::tryReceive(Connection& c) {
    ssize_t n;
    do {
        n = recv(c.fd, c.receiveBuffer, c.receiveLength, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && wouldBlock(errno)) return false;
    c.receivePending = false;
    enqueue(n < 0 ? c.record(OP_RECEIVE, 0, errno) : c.record(OP_RECEIVE, uint32_t(n), 0));
    return true;
}

// Caller holds c.lock and a send is pending. True when all bytes went out or the send failed.
bool CompletionPort::trySend(Connection& c) {
    while (c.sent < c.sendLength) {
        ssize_t n = send(c.fd, c.sendBuffer + c.sent, c.sendLength - c.sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (wouldBlock(errno)) return false;
            c.sendPending = false;
            enqueue(c.record(OP_SEND, c.sent, errno));
            return true;
        }
        c.sent += uint32_t(n);
    }
    c.sendPending = false;
    enqueue(c.record(OP_SEND, c.sent, 0));
    return true;
}

// Caller holds c.lock. One-shot interest in the directions that still wait, so a closed or
// erroring socket with nothing pending never wakes the I/O thread again.
void CompletionPort::rearm(Connection& c) {
    uint32_t events = EPOLLONESHOT;
    if (c.receivePending) events |= EPOLLIN | EPOLLRDHUP;
    if (c.sendPending) events |= EPOLLOUT;
    if (events == EPOLLONESHOT) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.id;
    if (epoll_ctl(c.epoll, EPOLL_CTL_MOD, c.fd, &ev) == 0) return;
    // The socket cannot be watched: fail what waits rather than leave it hanging.
    int error = errno;
    if (c.receivePending) {
        c.receivePending = false;
        enqueue(c.record(OP_RECEIVE, 0, error));
    }
    if (c.sendPending) {
        c.sendPending = false;
        enqueue(c.record(OP_SEND, c.sent, error));
    }
}

void CompletionPort::dissociate(uint64_t connection) {
    ConnectionPtr c;
    {
        std::lock_guard<std::shared_mutex> guard(_mapLock);
        auto it = _connections.find(connection);
        if (it == _connections.end()) return;
        c = it->second;
        _connections.erase(it);
    }
    std::lock_guard<std::mutex> guard(c->lock);
    c->dissociated = true;
    epoll_ctl(c->epoll, EPOLL_CTL_DEL, c->fd, nullptr);
    if (c->receivePending) {
        c->receivePending = false;
        enqueue(c->record(OP_RECEIVE, 0, ERROR_ABORTED));
    }
    if (c->sendPending) {
        c->sendPending = false;
        enqueue(c->record(OP_SEND, 0, ERROR_ABORTED));
    }
}

void CompletionPort::handleReady(const ConnectionPtr& c, uint32_t events) {
    std::lock_guard<std::mutex> guard(c->lock);
    if (c->dissociated) return;
    const uint32_t failed = EPOLLERR | EPOLLHUP;
    if (c->receivePending && (events & (EPOLLIN | EPOLLRDHUP | failed))) tryReceive(*c);
    if (c->sendPending && (events & (EPOLLOUT | failed))) trySend(*c);
    rearm(*c);
}

void CompletionPort::ioLoop(int epoll) {
    epoll_event events[128];
    for (;;) {
        int n = epoll_wait(epoll, events, 128, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == WAKE_TAG) return;
            // A connection dissociated meanwhile is no longer in the map: its event is dropped.
            if (ConnectionPtr c = find(events[i].data.u64)) handleReady(c, events[i].events);
        }
    }
}

void CompletionPort::enqueue(const CompletionRecord& record) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(_queueLock);
        _queue.push_back(record);
        _queued.store(_queue.size(), std::memory_order_release);
        wake = _sleepers > 0;
    }
    if (wake) _queueReady.notify_one();
}

void CompletionPort::postQueuedCompletion(uintptr_t key, int operation, uint32_t bytes) {
    enqueue(CompletionRecord{key, operation, bytes, 0, 0});
}

bool CompletionPort::getQueuedCompletion(CompletionRecord& record, int timeoutMs) {
    // A record usually follows within microseconds while traffic flows: a short look before
    // sleeping saves the sleep and the wake-up.
    auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(SPIN_BEFORE_SLEEP_US);
    while (_queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < spinEnd)
        std::this_thread::yield();
    std::unique_lock<std::mutex> guard(_queueLock);
    auto ready = [this] { return !_queue.empty() || _closing; };
    ++_sleepers;
    bool signalled = true;
    if (timeoutMs < 0)
        _queueReady.wait(guard, ready);
    else
        signalled = _queueReady.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
    --_sleepers;
    if (!signalled || _queue.empty()) return false;
    record = _queue.front();
    _queue.pop_front();
    _queued.store(_queue.size(), std::memory_order_release);
    return true;
}

}  // namespace Uvra
