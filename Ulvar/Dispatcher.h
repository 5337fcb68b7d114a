#pragma once

#include <cstdint>

namespace Uvra {

class Acceptor;
class Packet;
class Session;
class SessionContextImpl;
class SocketChannel;
class ServerSocketChannel;

// A socket dispatcher: owns the channels and contexts of one server and the threads that carry
// their operations. Contexts reach it through the request forwarders below.
class Dispatcher {
public:
    virtual ~Dispatcher() = default;

    virtual void start() = 0;
    // Ends every thread, closes every channel and returns every context to idle.
    virtual void stop() = 0;
    virtual bool isStarted() const = 0;

    // Opens a listening socket on the port (0: chosen by the system) and IPv4 address (0: any)
    // and binds a listening context to the acceptor.
    virtual bool openListener(Acceptor* acceptor, int32_t port, uint32_t address) = 0;
    // Gives an accepted channel a connection context bound to the session.
    virtual bool attachAccepted(Session* session, SocketChannel* channel, uint32_t idleTimeout) = 0;
    // Returns an accepted channel that could not be attached to the pool (closing it).
    virtual void discardAccepted(SocketChannel* channel) = 0;
    virtual void setIdleTimeoutAll(uint32_t ms) = 0;

    // True for the completion-port dispatcher: sends then may only grow a queue while none is in
    // flight.
    virtual bool isCompletionPortDispatcher() const { return false; }

    // Request forwarders, called by contexts.
    virtual void sendRequested(SessionContextImpl* context, Packet& buffer) = 0;
    // ready: bytes of an earlier read the context has already put at the packet's position; they
    // complete the receive without reading the socket.
    virtual void receiveRequested(SessionContextImpl* context, Packet& packet, uint32_t ready) = 0;
    virtual void connectRequested(SessionContextImpl* context) = 0;
    virtual void acceptRequested(SessionContextImpl* context) = 0;
    virtual void sslAcceptRequested(SessionContextImpl* context) = 0;
    virtual void sslConnectRequested(SessionContextImpl* context) = 0;
    virtual void closeRequested(SessionContextImpl* context) = 0;

    // Socket hand-over from contexts: the connection's operations end and its socket closes (TLS
    // shut down first); the channel stays reserved until returnChannel.
    virtual void closeSocket(SessionContextImpl* context, SocketChannel* channel, bool abortive) = 0;
    virtual void returnChannel(SocketChannel* channel, bool abortive) = 0;
    // A connection context has returned to idle and may serve the next connection.
    virtual void contextIdle(SessionContextImpl* context) { (void)context; }
};

} // namespace Uvra
