#pragma once

#include "Acceptor.h"
#include "CommonFacade.h"

#include <atomic>
#include <memory>

namespace Uvra {

class ServerSession;
class SessionContext;

// A facade that accepts connections: binds each accepted connection to a free channel, making the
// channel's session when the channel is first used (sessions are kept for reuse, their buffers are
// given back when their connection ends), and re-arms accepting after every accept and every close.
class ServerFacade : public CommonFacade, public Acceptor {
public:
    ServerFacade(int32_t maxChannels, Dispatcher* dispatcher, int32_t idleTimeout);
    ~ServerFacade() override;

    CommonSession* session(int32_t channel) override;
    // Ends the dispatcher's threads first, then deletes the sessions and clears the maps.
    void stop() override;
    void sessionClosed(CommonSession* session, int32_t reason) override;

    // Acceptor
    void setListenContext(SessionContext* context) override { _listenContext.store(context); }
    void acceptCompleted(SocketChannel* accepted) override;
    void acceptFailed(SocketChannel* accepted) override;

    // A new session of this facade's kind (owned by the facade).
    virtual ServerSession* createSession(ServerFacade* facade);
    // The connection of the handle is ready for traffic.
    virtual void connected(int32_t handle) = 0;
    // Makes the sessions, opens the listening socket on the port (0: chosen by the system) and
    // IPv4 address (0: any) and starts the dispatcher. A SocketException from the socket layer
    // reaches the caller.
    virtual void listen(int32_t port, int32_t mode, uint32_t address);
    virtual void sessionConnected(CommonSession* session);

    int32_t port() const { return _port; }
    int32_t sessionMode() const { return _sessionMode; }

private:
    int32_t findFreeChannel();
    void rearmAccept();
    void destroySessions();

    int32_t _port = 0;
    int32_t _sessionMode = 0;
    // Owned; index = channel; null until the channel is first used. Set by the accept thread (the
    // channel's handle already taken), read by any thread.
    std::unique_ptr<std::atomic<ServerSession*>[]> _sessions;
    int32_t _sessionSlots = 0;
    std::atomic<SessionContext*> _listenContext{nullptr};
    // Every channel below it is taken; guarded by the map mutex.
    int32_t _lowestFreeHint = 0;
};

} // namespace Uvra
