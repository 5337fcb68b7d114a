#pragma once

#include "ChannelHandleMap.h"
#include "DruLock.h"
#include "DruMutex.h"
#include "DruObject.h"
#include "Packet.h"
#include "PacketAnalyzer.h"

#include <cstdint>
#include <set>

namespace Uvra {

class CommonSession;
class Dispatcher;

// The meeting point of a server's sessions and the rest of the system: names each live connection
// by a handle, turns session events into calls of a few virtual hooks, and lets any thread send
// to, close and look up a connection by its handle.
//
// Lock order: _mapMutex before _closingLock; the process-wide handle-counter mutex inside
// _mapMutex. Every change of the handle map is made under _mapMutex; lookups read it without. _sendMutex is independent: a sender holds it while sendPacket takes _mapMutex. No
// facade lock is held while a hook (sessionDisconnected, connected, sent, analyze) runs.
class CommonFacade : public DruObject {
public:
    static constexpr int32_t INVALID_HANDLE = -1;

    CommonFacade(int32_t maxChannels, Dispatcher* dispatcher, int32_t idleTimeout);
    ~CommonFacade() override;
    CommonFacade(const CommonFacade&) = delete;
    CommonFacade& operator=(const CommonFacade&) = delete;

    // The next handle of the process-wide counter: 1000, 1001, ... 2147483646, then 1000 again.
    static int32_t nextHandle();
    // True once the counter has started again: a drawn handle may then still be live.
    static bool handlesMayRepeat();
    // Test seam: the counter's next value.
    static void setHandleCounter(int32_t next);

    virtual PacketAnalyzer* packetAnalyzer() { return &_defaultAnalyzer; }
    virtual CommonSession* session(int32_t channel) = 0;
    virtual void stop();
    // The connection of the handle has ended; the handle is still valid during the call.
    virtual void sessionDisconnected(int32_t handle, int32_t reason, uint64_t userValue) = 0;
    virtual void received(int32_t handle, Packet& packet);
    virtual void sent(int32_t handle, uint32_t room, int32_t command);
    virtual void sessionClosed(CommonSession* session, int32_t reason);
    virtual bool packetReceived(CommonSession* session, Packet& packet);
    virtual void packetSent(CommonSession* session, int32_t command, uint32_t bytes);

    // Throws InvalidHandleException for a handle that names no live connection.
    CommonSession* sessionByHandle(int32_t handle);
    int32_t connectionCount();
    // Closes the connection of the handle with reason 1 (closed by this side).
    void disconnect(int32_t handle, bool drain, bool abortive);
    // Queues the packet on the handle's connection; InvalidHandleException or
    // QueueOverflowException reach the caller.
    void sendPacket(int32_t handle, Packet& packet, int32_t queueClass, int32_t command, bool copy);
    // handle -1: every connection of the dispatcher; an unknown handle is ignored.
    void setIdleTimeout(int32_t handle, uint32_t ms);
    bool isSessionAlive(CommonSession* session);
    // True while the handle names a live connection.
    bool isHandleLive(int32_t handle) const { return _handleMap.liveChannel(handle) >= 0; }
    // The handle of a channel, -1 when free.
    int32_t handleOfChannel(int32_t channel);

    // Every send of this facade is built in the response packet while the send mutex is held.
    Packet& responsePacket() { return _responsePacket; }
    DruMutex& sendMutex() { return _sendMutex; }
    int32_t maxChannels() const { return _maxChannels; }
    int32_t idleTimeout() const { return _idleTimeout; }
    Dispatcher* dispatcher() const { return _dispatcher; }

protected:
    void markClosing(int32_t channel);
    void unmarkClosing(int32_t channel);
    bool isClosing(int32_t channel);
    // The same, for a caller that holds the closing lock.
    bool isClosingLocked(int32_t channel) const { return _closingSet.count(channel) != 0; }
    bool hasClosingLocked() const { return !_closingSet.empty(); }
    DruMutex& mapMutex() { return _mapMutex; }
    ChannelHandleMap& handleMap() { return _handleMap; } // guarded by _mapMutex
    DruLock& closingLock() { return _closingLock; }

private:
    PacketAnalyzer _defaultAnalyzer;
    int32_t _maxChannels;
    Dispatcher* _dispatcher;
    DruMutex _mapMutex;
    ChannelHandleMap _handleMap; // changed under _mapMutex, read without it
    DruMutex _sendMutex;
    Packet _responsePacket;      // guarded by _sendMutex
    int32_t _idleTimeout;
    DruLock _closingLock;
    std::set<int32_t> _closingSet; // guarded by _closingLock
};

} // namespace Uvra
