#pragma once

#include <cstdint>

namespace Uvra {

class SessionContext;

// What the socket library calls on the object that serves one connection. Declared here so that
// the library reaches sessions of the framework above it; the framework's sessions implement it.
// Every call comes from one of the dispatcher's threads; a session context never holds its send
// or receive lock while it calls one of these.
class Session {
public:
    virtual ~Session() = default;

    virtual void setContext(SessionContext* context) { (void)context; }
    virtual void connectCompleted() {}
    virtual void connectionFailed() {}
    // The connection has ended and no operation of it is outstanding.
    virtual void closeCompleted() {}
    // Records why the connection ends (a socket error code or one of the library's own codes).
    virtual void setDisconnectReason(int32_t code) { (void)code; }
    // A queued packet has been sent (command number given by its sender, bytes of the entry).
    virtual void sendCompleted(int32_t queueClass, int32_t command, uint32_t bytes)
    {
        (void)queueClass;
        (void)command;
        (void)bytes;
    }
    // The receive packet reached its limit (framed) or bytes arrived (raw). On the TLS path the
    // caller reads again while this returns true.
    virtual bool receiveComplete() { return false; }
    virtual void handshakeCompleted() {}
    virtual void handshakeFailed() {}
    virtual void connectHandshakeCompleted() {}
    virtual void connectHandshakeFailed() {}

    virtual int32_t isFree() = 0;
    virtual uint16_t connectionState() = 0;
    virtual int32_t mode() = 0;
    virtual int32_t receiveState() = 0;
    virtual int32_t tag() = 0;
    virtual void setFree(int32_t free) = 0;
    virtual void setConnectionState(uint16_t state) = 0;
    virtual void setMode(int32_t mode) = 0;
    virtual void setReceiveState(int32_t state) = 0;
    virtual void setTag(int32_t tag) = 0;
    // True while the connection still has a handle in its facade.
    virtual bool isAlive() { return true; }
};

} // namespace Uvra
