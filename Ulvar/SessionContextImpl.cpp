#include "SessionContextImpl.h"

#include "Acceptor.h"
#include "Dispatcher.h"
#include "DruLockGuard.h"
#include "FatalCheck.h"
#include "Packet.h"
#include "ServerSocketChannel.h"
#include "Session.h"
#include "SocketChannel.h"
#include "TickClock.h"

#include <algorithm>
#include <cstring>

namespace Uvra {

namespace {

// Session tag of every entry this system queues (a packet copied into the queue).
constexpr int32_t TAG_COPIED_ENTRY = 5;
// Receive-buffer growth step for a body that arrives in pieces.
constexpr uint32_t RECEIVE_GROWTH_MIN = 10240;

SendQueueConfig fixedConfig(uint32_t capacity) { return SendQueueConfig{capacity, false, 1024}; }

} // namespace

SessionContextImpl::SessionContextImpl(const SendQueueConfig& mainConfig, const SendQueueConfig& priorityConfig)
    : _mainQueue(mainConfig), _priorityConfig(priorityConfig)
{
    resetToIdle();
}

SessionContextImpl::SessionContextImpl(uint32_t mainCapacity, uint32_t priorityCapacity)
    : SessionContextImpl(fixedConfig(mainCapacity), fixedConfig(priorityCapacity))
{
}

SessionContextImpl::~SessionContextImpl() = default;

// ---- flags

int32_t SessionContextImpl::ops() { return _ops.load(); }

void SessionContextImpl::setOps(int32_t mask) { _ops.fetch_or(mask); }

void SessionContextImpl::clearOps(int32_t mask) { _ops.fetch_and(~mask); }

void SessionContextImpl::replaceOps(int32_t clear, int32_t set)
{
    int32_t ops = _ops.load();
    while (!_ops.compare_exchange_weak(ops, (ops & ~clear) | set)) {
    }
}

// Lock-free: asked from inside the send and receive locks, which nest inside _closeMutex.
bool SessionContextImpl::isIdle() { return _idle.load(); }

bool SessionContextImpl::isSocketClosed() { return _socketClosed.load(); }

bool SessionContextImpl::usesTlsReceive()
{
    SocketChannel* channel = _channel;
    Session* session = _session;
    return channel && session && session->mode() == MODE_TLS && channel->isTlsEstablished();
}

bool SessionContextImpl::usesTlsSend()
{
    if (!usesTlsReceive()) return false;
    int32_t tag = _session->tag();
    return tag != 3 && tag != 4;
}

// ---- requests

void SessionContextImpl::requestAccept()
{
    if (_idle.load() || isSocketClosed()) return;
    setOps(OP_ACCEPT);
    _dispatcher->acceptRequested(this);
}

void SessionContextImpl::requestConnect(const SocketAddress& address)
{
    if (_idle.load() || isSocketClosed()) return;
    _state.store(STATE_CONNECTING);
    _connectAddress = std::make_unique<SocketAddress>(address);
    setOps(OP_CONNECT);
    _dispatcher->connectRequested(this);
}

void SessionContextImpl::requestClose()
{
    {
        std::lock_guard<std::recursive_mutex> guard(_closeMutex);
        if (_idle.load() || isSocketClosed()) return;
        _state.store(STATE_DISCONNECTING);
        setOps(OP_CLOSE);
    }
    _dispatcher->closeRequested(this);
}

void SessionContextImpl::requestSslAccept()
{
    if (_idle.load() || isSocketClosed()) return;
    setOps(OP_SSL_ACCEPT);
    _dispatcher->sslAcceptRequested(this);
}

void SessionContextImpl::requestSslConnect()
{
    if (_idle.load() || isSocketClosed()) return;
    setOps(OP_SSL_CONNECT);
    _dispatcher->sslConnectRequested(this);
}

// ---- sending

bool SessionContextImpl::priorityEmpty() { return !_priorityQueue || _priorityQueue->isEmpty(); }

SendQueue* SessionContextImpl::queueOf(int32_t queueClass)
{
    if (queueClass == SEND_QUEUE_MAIN) return &_mainQueue;
    if (queueClass == SEND_QUEUE_PRIORITY) {
        // Nothing in this system sends on the priority queue: it is made only when used.
        if (!_priorityQueue) _priorityQueue = std::make_unique<SendQueue>(_priorityConfig);
        return _priorityQueue.get();
    }
    return nullptr;
}

bool SessionContextImpl::asyncSend(Packet& packet, int32_t queueClass, int32_t command, bool copy)
{
    if (_idle.load() || isSocketClosed() || _drain.load()) return true;
    // A connection that no longer has a handle takes nothing more; asked before the send lock is
    // taken because it reaches into the facade.
    if (_session && !_session->isAlive()) return true;
    std::lock_guard<std::recursive_mutex> guard(_sendMutex);
    FATAL_CHECK(packet.remains() > 0, "buf->remains() > 0", "push packet size must greater than 0");
    SendQueue* queue = queueOf(queueClass);
    if (!queue) return false;
    bool inFlight = hasOps(OP_SEND | OP_SSL_SEND);
    bool force = !_dispatcher->isCompletionPortDispatcher() || !inFlight;
    bool result = queue->push(&packet, command, copy, force, false);
    if (result && !inFlight && pickNextSend()) postSendLocked();
    return result;
}

bool SessionContextImpl::asyncSends(const std::vector<Packet*>& packets, int32_t queueClass, int32_t command,
                                    bool copy)
{
    if (_idle.load() || isSocketClosed() || _drain.load()) return true;
    std::lock_guard<std::recursive_mutex> guard(_sendMutex);
    FATAL_CHECK(!packets.empty(), "bufs.size() > 0", "push packets size must greater than 0");
    SendQueue* queue = queueOf(queueClass);
    if (!queue) return false;
    bool result = false;
    for (Packet* packet : packets) {
        bool inFlight = hasOps(OP_SEND | OP_SSL_SEND);
        bool force = !_dispatcher->isCompletionPortDispatcher() || !inFlight;
        result = queue->push(packet, command, copy, force, false);
    }
    if (result && !hasOps(OP_SEND | OP_SSL_SEND) && pickNextSend()) postSendLocked();
    return result;
}

bool SessionContextImpl::pickNextSend()
{
    if (_idle.load() || isSocketClosed()) return false;
    SendQueue* queue = &_mainQueue;
    _sendingClass = SEND_QUEUE_MAIN;
    // The priority queue goes first, unless the session's tag is 2 and the main queue holds
    // entries; front() answers null for an empty queue.
    if (!priorityEmpty() && !(_session && _session->tag() == 2 && !_mainQueue.isEmpty())) {
        queue = _priorityQueue.get();
        _sendingClass = SEND_QUEUE_PRIORITY;
    }
    int32_t command = 0;
    _sendBuffer = queue->front(command);
    _sendingCommand = command;
    if (!_sendBuffer || _sendBuffer->remains() == 0) return false;
    if (_session) _session->setTag(TAG_COPIED_ENTRY);
    setOps(usesTlsSend() ? OP_SSL_SEND : OP_SEND);
    return true;
}

void SessionContextImpl::postSendLocked() { _dispatcher->sendRequested(this, *_sendBuffer); }

Packet* SessionContextImpl::sendBuffer()
{
    FATAL_CHECK(_sendBuffer != nullptr, "_sendBuffer != 0", "send buffer must not null");
    FATAL_CHECK(_sendBuffer->remains() > 0, "_sendBuffer->remains()", "send buffer must remain data");
    return _sendBuffer;
}

bool SessionContextImpl::onSendCompleted(uint32_t bytes) { return finishSend(bytes, true); }

bool SessionContextImpl::onSendCompleted() { return finishSend(0, false); }

bool SessionContextImpl::finishSend(uint32_t bytes, bool advance)
{
    noteActivity();
    int32_t command = 0;
    bool posted = false;
    bool drained = false;
    {
        std::lock_guard<std::recursive_mutex> guard(_sendMutex);
        if (advance) {
            Packet* view = sendBuffer();
            uint64_t end = static_cast<uint64_t>(view->position()) + bytes;
            FATAL_CHECK(end <= static_cast<uint64_t>(std::max(view->limit(), 0)), "false",
                        "invalid send packet buffer");
            view->setPosition(static_cast<uint32_t>(end));
        }
        if (!_sendBuffer) return false;
        if (_sendBuffer->remains() > 0) {
            postSendLocked();
            return true;
        }
        command = _sendingCommand;
        bytes = _sendBuffer->limit();
        queueOf(_sendingClass)->consume(command);
        _sendBuffer = nullptr;
        clearOps(OP_SEND | OP_SSL_SEND);
        if (pickNextSend()) {
            postSendLocked();
            posted = true;
        }
        drained = !posted && _drain.load();
    }
    if (command != -1 && _session) _session->sendCompleted(0, command, bytes);
    // A draining close waits for the queues to empty: let the close thread look now.
    if (drained && hasOps(OP_CLOSE)) _dispatcher->closeRequested(this);
    return posted;
}

// ---- receiving

bool SessionContextImpl::isFramed(const Packet& packet)
{
    uint8_t type = packet.framingType();
    return type != 0 && type != 6 && type != 7;
}

// Every growth of a connection's receive buffer passes here: the buffer grows with the bytes that
// arrive, never straight to what a header announced, and past the floor only by what the receive
// budget grants. The budget for the whole packet (up to its limit) is reserved at once, so a buffer
// never holds part of the budget while it waits for the rest. False when the budget refused: the
// receive waits for it.
bool SessionContextImpl::growForReceive(Packet& packet)
{
    uint32_t capacity = packet.capacity();
    if (packet.position() < capacity || capacity >= static_cast<uint32_t>(std::max(packet.limit(), 0))) return true;
    if (!packet.reserve(static_cast<uint64_t>(packet.limit()))) return false;
    uint64_t wanted = std::max<uint64_t>(static_cast<uint64_t>(capacity) * 2, capacity + RECEIVE_GROWTH_MIN);
    wanted = std::min<uint64_t>(wanted, static_cast<uint64_t>(packet.limit()));
    return packet.growTo(wanted);
}

// Caller holds _receiveMutex. No receive is outstanding while the connection waits; the close
// thread tries the growth again (retryBudgetWait).
void SessionContextImpl::waitForBudget()
{
    clearOps(OP_SSL_RECEIVE | OP_RECEIVE);
    _budgetWait.store(true);
}

bool SessionContextImpl::retryBudgetWait()
{
    if (!_budgetWait.load() || _idle.load() || isSocketClosed()) return false;
    Packet* packet = nullptr;
    uint32_t ready = 0;
    {
        std::lock_guard<SpinLock> guard(_receiveMutex);
        packet = _receivePacket;
        if (packet && !growForReceive(*packet)) return true;
        _budgetWait.store(false);
        if (!packet) return false;
        setOps(usesTlsReceive() ? OP_SSL_RECEIVE : OP_RECEIVE);
        ready = takeKeptBytes(*packet);
    }
    _dispatcher->receiveRequested(this, *packet, ready);
    return false;
}

void SessionContextImpl::postReceive(Packet& packet)
{
    if (_idle.load() || isSocketClosed()) return;
    int32_t operation = usesTlsReceive() ? OP_SSL_RECEIVE : OP_RECEIVE;
    uint32_t ready = 0;
    {
        std::lock_guard<SpinLock> guard(_receiveMutex);
        _receivePacket = &packet;
        if (!growForReceive(packet)) {
            waitForBudget();
            return;
        }
        setOps(operation);
        ready = takeKeptBytes(packet);
    }
    _dispatcher->receiveRequested(this, packet, ready);
}

// After a whole header that announces a body the session only posts the body's receive: the bytes
// read past the header can stay where they are and serve that receive. Anything else may hand
// the packet to code that reuses it, so the bytes move out first.
bool SessionContextImpl::bodyFollowsInPlace(Packet& packet, int32_t receiveState)
{
    return receiveState >= RECEIVE_STATE_FIRST_HEADER && receiveState <= RECEIVE_STATE_LAST_HEADER &&
           packet.bodyLength() > 0;
}

void SessionContextImpl::keepBytesPastLimit(Packet& packet, int32_t receiveState)
{
    int64_t limit = packet.limit();
    if (!isFramed(packet) || limit < 0 || packet.position() <= limit) return;
    uint32_t excess = static_cast<uint32_t>(packet.position() - limit);
    packet.setPosition(static_cast<uint32_t>(limit));
    if (bodyFollowsInPlace(packet, receiveState)) {
        _carryPacket = &packet;
        _carryAt = static_cast<uint32_t>(limit);
        _carryLength = excess;
        return;
    }
    keep(packet.buffer() + limit, excess);
}

// Caller holds _receiveMutex. Appends to the kept bytes.
void SessionContextImpl::keep(const uint8_t* bytes, uint32_t n)
{
    if (_keptStart >= _kept.size()) {
        _kept.clear();
        _keptStart = 0;
    }
    _kept.insert(_kept.end(), bytes, bytes + n);
}

void SessionContextImpl::releaseQuietSendMemory(uint32_t quietMs)
{
    if (TickClock::elapsed(_lastActivity.load()) < quietMs) return;
    std::unique_lock<std::recursive_mutex> guard(_sendMutex, std::try_to_lock);
    if (!guard.owns_lock() || hasOps(OP_SEND | OP_SSL_SEND)) return;
    _mainQueue.releaseRegionIfEmpty();
    if (_priorityQueue && _priorityQueue->isEmpty()) _priorityQueue.reset();
}

uint64_t SessionContextImpl::sendBufferBytes()
{
    std::lock_guard<std::recursive_mutex> guard(_sendMutex);
    return uint64_t(_mainQueue.capacity()) + (_priorityQueue ? _priorityQueue->capacity() : 0);
}

uint64_t SessionContextImpl::receiveBufferBytes()
{
    std::lock_guard<SpinLock> guard(_receiveMutex);
    return (_receivePacket ? _receivePacket->capacity() : 0) + _kept.capacity();
}

// Caller holds _receiveMutex.
uint32_t SessionContextImpl::takeKeptBytes(Packet& packet)
{
    uint64_t end = std::min<uint64_t>(packet.capacity(), static_cast<uint64_t>(std::max(packet.limit(), 0)));
    if (_carryPacket) {
        if (_carryPacket == &packet && packet.position() == _carryAt && end > _carryAt) {
            // The body's receive: its bytes are already in place.
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(end - _carryAt, _carryLength));
            // What lies past the body belongs to later packets: out before this one is delivered.
            if (_carryLength > n) keep(packet.buffer() + _carryAt + n, _carryLength - n);
            _carryPacket = nullptr;
            return n;
        } else {
            // Any other receive: the bytes leave the packet before it is reused. They were read
            // before anything now kept, so they go first.
            std::vector<uint8_t> rest(_carryPacket->buffer() + _carryAt, _carryPacket->buffer() + _carryAt + _carryLength);
            rest.insert(rest.end(), _kept.begin() + _keptStart, _kept.end());
            _kept.swap(rest);
            _keptStart = 0;
            _carryPacket = nullptr;
        }
    }
    if (_keptStart >= _kept.size()) return 0;
    if (end <= packet.position()) return 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(end - packet.position(), _kept.size() - _keptStart));
    std::memcpy(packet.buffer() + packet.position(), _kept.data() + _keptStart, n);
    _keptStart += n;
    // Nothing kept any more: give the memory back.
    if (_keptStart >= _kept.size()) {
        std::vector<uint8_t>().swap(_kept);
        _keptStart = 0;
    }
    return n;
}

bool SessionContextImpl::onReceiveCompleted(uint32_t bytes) { return finishReceive(bytes, true); }

bool SessionContextImpl::onReceiveCompleted() { return finishReceive(0, false); }

bool SessionContextImpl::finishReceive(uint32_t bytes, bool advance)
{
    noteActivity();
    if (!_received.load(std::memory_order_relaxed)) _received.store(true);
    // Asked before the lock: the session is not called while it is held.
    Session* session = _session;
    int32_t receiveState = session ? session->receiveState() : 0;
    Packet* packet = nullptr;
    uint32_t ready = 0;
    {
        std::lock_guard<SpinLock> guard(_receiveMutex);
        packet = _receivePacket;
        if (!packet) return false;
        if (advance) {
            uint64_t end = static_cast<uint64_t>(packet->position()) + bytes;
            FATAL_CHECK(end <= packet->capacity(), "false", "invalid receive packet buffer");
            packet->setPosition(static_cast<uint32_t>(end));
            // Bytes beyond a framed packet's end belong to the packets after it.
            keepBytesPastLimit(*packet, receiveState);
        }
        if (static_cast<int64_t>(packet->position()) < packet->limit() && isFramed(*packet)) {
            if (!growForReceive(*packet)) {
                waitForBudget();
                return false;
            }
            ready = takeKeptBytes(*packet);
        } else {
            clearOps(OP_SSL_RECEIVE | OP_RECEIVE);
            packet = nullptr;
        }
    }
    if (packet) {
        _dispatcher->receiveRequested(this, *packet, ready);
        return false;
    }
    return session ? session->receiveComplete() : false;
}

// ---- queues and addresses

bool SessionContextImpl::queueRoom(uint32_t length, int32_t queueClass)
{
    if (queueClass == SEND_QUEUE_MAIN) return _mainQueue.hasRoom(length);
    std::lock_guard<std::recursive_mutex> guard(_sendMutex);
    if (_priorityQueue) return _priorityQueue->hasRoom(length);
    return static_cast<uint64_t>(length) + SendQueue::ENTRY_HEADER < _priorityConfig.capacity;
}

uint32_t SessionContextImpl::queueCounter() { return _mainQueue.count(); }

uint32_t SessionContextImpl::remainingSize() { return _mainQueue.remainingSize(); }

uint32_t SessionContextImpl::maxSendSize() { return _mainQueue.queueCapacity() - 10; }

SocketAddress SessionContextImpl::localAddress()
{
    if (_channel) return _channel->localAddress();
    if (_serverChannel) return _serverChannel->localAddress();
    return SocketAddress();
}

SocketAddress SessionContextImpl::peerAddress() { return _channel ? _channel->peerAddress() : SocketAddress(); }

void SessionContextImpl::setCloseMode(bool drain, bool abortive)
{
    _drain.store(drain);
    _abortive.store(abortive);
}

// ---- dispatcher side

void SessionContextImpl::initListening(ServerSocketChannel* serverChannel, Dispatcher* dispatcher,
                                       Acceptor* acceptor)
{
    std::lock_guard<std::recursive_mutex> guard(_closeMutex);
    _serverChannel = serverChannel;
    _channel = nullptr;
    _session = nullptr;
    _dispatcher = dispatcher;
    _acceptor = acceptor;
    noteActivity();
    {
        std::lock_guard<std::recursive_mutex> sendGuard(_sendMutex);
        _mainQueue.reset();
        _priorityQueue.reset();
    }
    clearOps(~0);
    _closeReleased.store(false);
    _idle.store(false);
    setReferenceCount(1);
}

void SessionContextImpl::initConnection(SocketChannel* channel, Dispatcher* dispatcher, Session* session,
                                        uint32_t idleTimeout, uint32_t connectTimeout)
{
    std::lock_guard<std::recursive_mutex> guard(_closeMutex);
    _channel = channel;
    _serverChannel = nullptr;
    _acceptor = nullptr;
    _dispatcher = dispatcher;
    _session = session;
    _idleTimeout.store(idleTimeout);
    _connectTimeout.store(connectTimeout);
    noteActivity();
    _attachedTick.store(TickClock::now());
    _received.store(false);
    _deadlineSet.store(false);
    _budgetWait.store(false);
    {
        std::lock_guard<std::recursive_mutex> sendGuard(_sendMutex);
        _mainQueue.reset();
        _priorityQueue.reset();
    }
    clearOps(~0);
    _closeReleased.store(false);
    _state.store(STATE_CONNECTED);
    _idle.store(false);
}

void SessionContextImpl::acceptDone(SocketChannel* accepted)
{
    clearOps(OP_ACCEPT);
    _acceptor->acceptCompleted(accepted);
}

void SessionContextImpl::connectDone()
{
    _state.store(STATE_CONNECTED);
    clearOps(OP_CONNECT | OP_CONNECTING);
    _session->connectCompleted();
}

void SessionContextImpl::connectFailed(int32_t code)
{
    clearOps(OP_CONNECT | OP_CONNECTING);
    _session->setDisconnectReason(code);
    _session->connectionFailed();
}

void SessionContextImpl::markConnecting()
{
    replaceOps(OP_CONNECT, OP_CONNECTING);
    _connectStart.store(TickClock::now());
}

void SessionContextImpl::sslAcceptDone()
{
    clearOps(OP_SSL_ACCEPT | OP_SSL_ACCEPTING);
    _session->handshakeCompleted();
}

void SessionContextImpl::sslAcceptFailed()
{
    clearOps(OP_SSL_ACCEPT | OP_SSL_ACCEPTING);
    _session->handshakeFailed();
}

void SessionContextImpl::sslAccepting()
{
    replaceOps(OP_SSL_ACCEPT, OP_SSL_ACCEPTING);
}

void SessionContextImpl::sslConnectDone()
{
    clearOps(OP_SSL_CONNECT | OP_SSL_CONNECTING);
    _session->connectHandshakeCompleted();
}

void SessionContextImpl::sslConnectFailed()
{
    clearOps(OP_SSL_CONNECT | OP_SSL_CONNECTING);
    _session->connectHandshakeFailed();
}

void SessionContextImpl::sslConnecting()
{
    replaceOps(OP_SSL_CONNECT, OP_SSL_CONNECTING);
}

bool SessionContextImpl::isCloseRequested()
{
    if (!hasOps(OP_CLOSE)) return false;
    if (!_drain.load()) return true;
    std::lock_guard<std::recursive_mutex> guard(_sendMutex);
    return _mainQueue.isEmpty() && priorityEmpty();
}

bool SessionContextImpl::isIdleTimedOut()
{
    return TickClock::elapsed(_lastActivity.load()) > _idleTimeout.load();
}

void SessionContextImpl::setDeadline(uint32_t ms)
{
    _deadline.store(TickClock::now() + ms);
    _deadlineSet.store(true);
}

bool SessionContextImpl::isPastDeadline()
{
    // Signed difference: right across the tick's wrap for deadlines under 24 days away.
    return _deadlineSet.load() && static_cast<int32_t>(TickClock::now() - _deadline.load()) > 0;
}

bool SessionContextImpl::isConnectTimedOut()
{
    uint32_t timeout = _connectTimeout.load();
    return timeout != 0 && TickClock::elapsed(_connectStart.load()) > timeout;
}

void SessionContextImpl::closeConnection()
{
    std::lock_guard<std::recursive_mutex> guard(_socketMutex);
    if (_socketClosed.load()) return;
    _socketClosed.store(true);
    if (_channel) _dispatcher->closeSocket(this, _channel, _abortive.load());
    if (_serverChannel) _serverChannel->close(_abortive.load());
}

void SessionContextImpl::releaseBase()
{
    bool expected = false;
    if (_closeReleased.compare_exchange_strong(expected, true)) release();
}

void SessionContextImpl::onReleased()
{
    clearOps(OP_CLOSE);
    // The session gives its receive buffer back below: detach it first, under the lock that guards it.
    {
        std::lock_guard<SpinLock> guard(_receiveMutex);
        _receivePacket = nullptr;
    }
    // Runs from a release, possibly while a completion is being unwound: nothing may escape, and
    // the context returns to idle whatever the session did.
    try {
        if (_session) _session->closeCompleted();
    } catch (...) {
    }
    resetToIdle();
}

void SessionContextImpl::resetToIdle()
{
    std::lock_guard<std::recursive_mutex> guard(_closeMutex);
    bool wasActive = !_idle.exchange(true);
    _state.store(STATE_DISCONNECTED);
    _receiveOperation.store(0);
    _sendOperation.store(0);
    {
        std::lock_guard<std::recursive_mutex> sendGuard(_sendMutex);
        _mainQueue.reset();
        _priorityQueue.reset();
        _sendBuffer = nullptr;
    }
    {
        std::lock_guard<SpinLock> receiveGuard(_receiveMutex);
        _receivePacket = nullptr;
        std::vector<uint8_t>().swap(_kept);
        _keptStart = 0;
        _carryPacket = nullptr;
        _carryAt = _carryLength = 0;
    }
    bool abortive = _abortive.load();
    SocketChannel* channelToReturn = nullptr;
    if (wasActive && _dispatcher) {
        if (_channel) {
            std::lock_guard<std::recursive_mutex> socketGuard(_socketMutex);
            if (!_socketClosed.load()) _dispatcher->closeSocket(this, _channel, abortive);
            channelToReturn = _channel;
        }
        if (_serverChannel) _serverChannel->close(abortive);
    }
    {
        std::lock_guard<std::recursive_mutex> socketGuard(_socketMutex);
        _socketClosed.store(false);
    }
    _closeReleased.store(false);
    _drain.store(false);
    _abortive.store(false);
    clearOps(~0);
    _idleTimeout.store(0);
    _lastActivity.store(0);
    _deadlineSet.store(false);
    _received.store(false);
    _budgetWait.store(false);
    _connectStart.store(0);
    _connectTimeout.store(0);
    _portConnection.store(0);
    // Last: from here on the context may serve the next connection (initConnection waits for
    // _closeMutex until this returns). The channel goes back after the context, so whoever takes
    // the channel finds a free context too; and only now, so no new connection takes the channel
    // while this one still had operations outstanding.
    if (wasActive && _dispatcher) {
        _dispatcher->contextIdle(this);
        if (channelToReturn) _dispatcher->returnChannel(channelToReturn, abortive);
    }
}

} // namespace Uvra
