#pragma once

#include "GenericProtector.h"
#include "SendQueueConfig.h"

#include <cstdint>
#include <vector>

namespace Uvra {

class Packet;
class SocketAddress;
class SocketChannel;
class ServerSocketChannel;

// The per-socket carrier between a session (or an acceptor) and its dispatcher: send queues,
// pending operations and the reference count that keeps the connection until its last
// outstanding operation has completed.
class SessionContext : public GenericProtector {
public:
    // Connection states.
    static constexpr uint16_t STATE_CONNECTING = 0;
    static constexpr uint16_t STATE_CONNECTED = 1;
    static constexpr uint16_t STATE_DISCONNECTING = 2;
    static constexpr uint16_t STATE_DISCONNECTED = 3;

    ~SessionContext() override = default;

    virtual uint16_t state() = 0;
    virtual bool isIdle() = 0;
    virtual bool isSocketClosed() = 0;
    virtual void requestAccept() = 0;
    virtual void requestConnect(const SocketAddress& address) = 0;
    virtual void requestClose() = 0;
    // Queues the packet's bytes from its position to its limit. False when the queue refused it;
    // true (and nothing queued) when the connection is idle, closed or draining.
    virtual bool asyncSend(Packet& packet, int32_t queueClass, int32_t command, bool copy) = 0;
    virtual bool asyncSends(const std::vector<Packet*>& packets, int32_t queueClass, int32_t command,
                            bool copy) = 0;
    // Receives into the packet from its position up to its limit; completion comes back as the
    // session's receiveComplete. The packet must stay live until then.
    virtual void postReceive(Packet& packet) = 0;
    virtual void requestSslAccept() = 0;
    virtual void requestSslConnect() = 0;
    virtual bool queueRoom(uint32_t length, int32_t queueClass) = 0;
    virtual uint32_t queueCounter() = 0;
    virtual uint32_t remainingSize() = 0;
    virtual uint32_t maxSendSize() = 0;
    virtual SocketAddress localAddress() = 0;
    virtual SocketAddress peerAddress() = 0;
    virtual void setCloseMode(bool drain, bool abortive) = 0;
    virtual ServerSocketChannel* serverChannel() = 0;
    virtual SocketChannel* channel() = 0;
    virtual void setIdleTimeout(uint32_t ms) = 0;
    virtual void setActivityTime(uint32_t tick) = 0;

    // A deadline that traffic cannot move: once it has passed, the dispatcher closes the
    // connection. setDeadline(ms) puts it ms from now, replacing an earlier one; clearDeadline
    // takes it away (the idle time-out alone is left).
    virtual void setDeadline(uint32_t ms) = 0;
    virtual void clearDeadline() = 0;
    virtual bool hasDeadline() = 0;
    // When the connection was attached (a TickClock tick) and whether any byte came from the peer
    // since: what an acceptor under pressure weighs before it gives a connection's place away.
    virtual uint32_t attachedTick() = 0;
    virtual bool hasReceived() = 0;
};

} // namespace Uvra
