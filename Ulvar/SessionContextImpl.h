#pragma once

#include "DruMutex.h"
#include "SendQueue.h"
#include "SessionContext.h"
#include "SocketAddress.h"
#include "SpinLock.h"
#include "TickClock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Uvra {

class Acceptor;
class Dispatcher;
class Session;

// The only session context: carries one listening socket (bound to an acceptor) or one connection
// (bound to a session) for its dispatcher. Created once by the dispatcher and reused; idle while
// free.
//
// Locks, in the order they may nest: _closeMutex; then _sendMutex or _receiveMutex (never both);
// then _socketMutex. _receiveMutex guards the receive packet's memory and the kept bytes and is
// never held while code outside the context runs. The pending-operation flags and the
// socket-closed flag are atomics (the latter written under _socketMutex). The send queues' own
// locks are taken inside _sendMutex. No lock of a context is held while it calls its session or
// acceptor (those calls may come back into the context), except _closeMutex in resetToIdle, which
// calls nothing outside the socket layer.
class SessionContextImpl : public SessionContext {
public:
    // Pending-operation flags.
    static constexpr int32_t OP_ACCEPT = 0x1;
    static constexpr int32_t OP_CONNECT = 0x2;
    static constexpr int32_t OP_RECEIVE = 0x4;
    static constexpr int32_t OP_SEND = 0x8;
    static constexpr int32_t OP_CLOSE = 0x10;
    static constexpr int32_t OP_CONNECTING = 0x20;
    static constexpr int32_t OP_SSL_ACCEPT = 0x40;
    static constexpr int32_t OP_SSL_ACCEPTING = 0x80;
    static constexpr int32_t OP_SSL_CONNECT = 0x100;
    static constexpr int32_t OP_SSL_CONNECTING = 0x200;
    static constexpr int32_t OP_SSL_RECEIVE = 0x400;
    static constexpr int32_t OP_SSL_SEND = 0x800;

    // Session mode whose connections run their traffic through TLS once the handshake finished.
    static constexpr int32_t MODE_TLS = 3;

    SessionContextImpl(const SendQueueConfig& mainConfig, const SendQueueConfig& priorityConfig);
    SessionContextImpl(uint32_t mainCapacity, uint32_t priorityCapacity);
    ~SessionContextImpl() override;

    // SessionContext
    uint16_t state() override { return _state.load(); }
    bool isIdle() override;
    bool isSocketClosed() override;
    void requestAccept() override;
    void requestConnect(const SocketAddress& address) override;
    void requestClose() override;
    bool asyncSend(Packet& packet, int32_t queueClass, int32_t command, bool copy) override;
    bool asyncSends(const std::vector<Packet*>& packets, int32_t queueClass, int32_t command,
                    bool copy) override;
    void postReceive(Packet& packet) override;
    void requestSslAccept() override;
    void requestSslConnect() override;
    bool queueRoom(uint32_t length, int32_t queueClass) override;
    uint32_t queueCounter() override;
    uint32_t remainingSize() override;
    uint32_t maxSendSize() override;
    SocketAddress localAddress() override;
    SocketAddress peerAddress() override;
    void setCloseMode(bool drain, bool abortive) override;
    ServerSocketChannel* serverChannel() override { return _serverChannel; }
    SocketChannel* channel() override { return _channel; }
    void setIdleTimeout(uint32_t ms) override { _idleTimeout.store(ms); }
    void setActivityTime(uint32_t tick) override { _lastActivity.store(tick); }
    void setDeadline(uint32_t ms) override;
    void clearDeadline() override { _deadlineSet.store(false); }
    bool hasDeadline() override { return _deadlineSet.load(); }
    uint32_t attachedTick() override { return _attachedTick.load(); }
    bool hasReceived() override { return _received.load(); }
    // Bytes of the peer have been seen (a TLS handshake step read some).
    void noteReceived() { _received.store(true); }

    // Called by the dispatcher's threads.
    void initListening(ServerSocketChannel* serverChannel, Dispatcher* dispatcher, Acceptor* acceptor);
    void initConnection(SocketChannel* channel, Dispatcher* dispatcher, Session* session, uint32_t idleTimeout,
                        uint32_t connectTimeout);
    void acceptDone(SocketChannel* accepted);
    void connectDone();
    void connectFailed(int32_t code);
    void markConnecting();
    void sslAcceptDone();
    void sslAcceptFailed();
    void sslAccepting();
    void sslConnectDone();
    void sslConnectFailed();
    void sslConnecting();
    bool isCloseRequested();
    bool isIdleTimedOut();
    bool isPastDeadline();
    // True while the connection waits for the receive budget to let its buffer grow.
    bool isWaitingForBudget() { return _budgetWait.load(); }
    // Tries the growth again and posts the receive when it is granted; true while still waiting.
    bool retryBudgetWait();
    bool isConnectTimedOut();
    void closeConnection();
    // The completion port has read `bytes` into the receive packet at its position: keeps what
    // lies past a framed packet's end, then posts the rest of the packet or hands it to the
    // session. Returns the session's answer, or false when more bytes are awaited.
    bool onReceiveCompleted(uint32_t bytes);
    // The same after a transfer that moved the packet's position itself (TLS).
    bool onReceiveCompleted();
    // The completion port has sent `bytes` of the view: consumes a finished entry and posts the
    // next. True when a send was posted again.
    bool onSendCompleted(uint32_t bytes);
    // The same after a transfer that moved the view's position itself (TLS).
    bool onSendCompleted();
    Packet* sendBuffer();
    // The view being sent, or null; the caller holds the send mutex.
    Packet* currentSendBuffer() { return _sendBuffer; }
    Packet* receivePacket() { return _receivePacket; }
    void resetToIdle();
    // Drops the base reference once per connection (the close path and a failed TLS transfer).
    void releaseBase();

    // Flags.
    int32_t ops();
    bool hasOps(int32_t mask) { return (ops() & mask) != 0; }
    void setOps(int32_t mask);
    void clearOps(int32_t mask);
    // Clears one set of flags and sets another in one step.
    void replaceOps(int32_t clear, int32_t set);

    // Posted transfers: set while a receive or send is outstanding at the completion port.
    std::atomic<int32_t>& receiveOperation() { return _receiveOperation; }
    std::atomic<int32_t>& sendOperation() { return _sendOperation; }
    // The completion port's id of this connection (0 = none) and the lane that serves it.
    std::atomic<uint64_t>& portConnection() { return _portConnection; }
    int portLane() const { return _portLane.load(); }
    void setPortConnection(uint64_t connection, int lane)
    {
        _portLane.store(lane);
        _portConnection.store(connection);
    }

    // Bytes this connection holds for receiving: its receive buffer and the bytes kept for later.
    uint64_t receiveBufferBytes();
    // A connection without traffic for quietMs gives back the send memory it holds while it has
    // nothing to send (never waiting for a sender).
    void releaseQuietSendMemory(uint32_t quietMs);
    // Bytes this connection holds for sending (its queues' regions).
    uint64_t sendBufferBytes();

    // A hint that a completion of this connection is next: its most used members are fetched into
    // the cache (nothing is read or written).
    void prefetch() const
    {
        for (size_t offset = 0; offset < PREFETCH_BYTES; offset += 64)
            __builtin_prefetch(reinterpret_cast<const char*>(this) + offset, 1);
    }

    Session* session() { return _session; }
    Acceptor* acceptor() { return _acceptor; }
    std::recursive_mutex& sendMutex() { return _sendMutex; }
    int32_t sendingCommand() const { return _sendingCommand; }
    bool usesTlsReceive();
    bool usesTlsSend();
    // The target of an outgoing connect (none is asked in this system; made when one is).
    SocketAddress connectAddress() const { return _connectAddress ? *_connectAddress : SocketAddress(); }
    uint32_t connectTimeout() const { return _connectTimeout.load(); }

protected:
    void onReleased() override;

private:
    SendQueue* queueOf(int32_t queueClass);
    bool priorityEmpty(); // the caller holds _sendMutex
    // A receive reads as much as the packet's buffer holds; bytes that land past the limit of a
    // framed packet belong to the packets after it and are kept until the next receive.
    // keepBytesPastLimit keeps them (the position returns to the limit): in place when the next
    // receive is the body of the same packet, else copied out. takeKeptBytes puts kept bytes at
    // the packet's position, without moving it, and answers how many. The caller holds
    // _receiveMutex; receiveState is the session's state when the bytes arrived.
    void keepBytesPastLimit(Packet& packet, int32_t receiveState);
    uint32_t takeKeptBytes(Packet& packet);
    bool bodyFollowsInPlace(Packet& packet, int32_t receiveState);
    void keep(const uint8_t* bytes, uint32_t n);
    // Traffic seen now; the close thread reads the tick for idle time-outs, nothing else hangs on it.
    void noteActivity() { _lastActivity.store(TickClock::now(), std::memory_order_relaxed); }
    bool finishReceive(uint32_t bytes, bool advance);
    bool finishSend(uint32_t bytes, bool advance);
    // Session receive states of a header of a known framing (a body's receive follows it).
    static constexpr int32_t RECEIVE_STATE_FIRST_HEADER = 2;
    static constexpr int32_t RECEIVE_STATE_LAST_HEADER = 4;
    // The members every completion touches lie in the first lines (the send queue's head included).
    static constexpr size_t PREFETCH_BYTES = 384;
    bool pickNextSend();
    void postSendLocked();
    bool growForReceive(Packet& packet);
    void waitForBudget();
    static bool isFramed(const Packet& packet);

    // Members are ordered by use: what every completion touches comes first, in as few cache lines
    // as possible (the receive side, then the send side); what only set-up and closing use, last.
    std::atomic<int32_t> _ops{0};
    std::atomic<bool> _idle{true};          // written under _closeMutex
    std::atomic<bool> _socketClosed{false}; // written under _socketMutex
    std::atomic<bool> _drain{false};
    std::atomic<bool> _closeReleased{false};
    std::atomic<bool> _received{false};     // bytes of the peer have been seen
    std::atomic<int32_t> _receiveOperation{0};
    std::atomic<int32_t> _sendOperation{0};
    std::atomic<uint32_t> _lastActivity{0};
    std::atomic<int> _portLane{0};
    std::atomic<uint64_t> _portConnection{0};
    Dispatcher* _dispatcher = nullptr;
    Session* _session = nullptr;
    Packet* _receivePacket = nullptr;  // guarded by _receiveMutex; owned by the session
    // Bytes kept in place in the receive packet, from _carryAt on; guarded by _receiveMutex.
    Packet* _carryPacket = nullptr;
    uint32_t _carryAt = 0;
    uint32_t _carryLength = 0;
    uint32_t _keptStart = 0;           // guarded by _receiveMutex
    std::atomic<uint16_t> _state{STATE_DISCONNECTED};
    std::vector<uint8_t> _kept;        // guarded by _receiveMutex; bytes from _keptStart on are kept
    SocketChannel* _channel = nullptr;
    SpinLock _receiveMutex;
    Packet* _sendBuffer = nullptr;     // guarded by _sendMutex; a view owned by a send queue
    int32_t _sendingCommand = 0;       // guarded by _sendMutex
    int32_t _sendingClass = SEND_QUEUE_MAIN; // guarded by _sendMutex
    std::recursive_mutex _sendMutex;
    SendQueue _mainQueue;
    std::unique_ptr<SendQueue> _priorityQueue; // guarded by _sendMutex; made by its first push
    SendQueueConfig _priorityConfig;
    std::atomic<bool> _abortive{false};
    std::atomic<uint32_t> _idleTimeout{0};
    std::atomic<bool> _deadlineSet{false};
    std::atomic<uint32_t> _deadline{0};     // a TickClock tick; meaningful while _deadlineSet
    std::atomic<uint32_t> _attachedTick{0};
    std::atomic<bool> _budgetWait{false};
    std::atomic<uint32_t> _connectStart{0};
    std::atomic<uint32_t> _connectTimeout{0};
    Acceptor* _acceptor = nullptr;
    ServerSocketChannel* _serverChannel = nullptr;
    std::recursive_mutex _closeMutex;
    std::recursive_mutex _socketMutex;
    std::unique_ptr<SocketAddress> _connectAddress;
};

} // namespace Uvra
