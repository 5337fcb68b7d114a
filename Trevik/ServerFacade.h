#pragma once

#include "Acceptor.h"
#include "CommonFacade.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Uvra {

class ServerSession;
class SessionContext;

// A facade that accepts connections: binds each accepted connection to a free channel, making the
// channel's session when the channel is first used (sessions are kept for reuse, their buffers are
// given back when their connection ends), and re-arms accepting after every accept and every close.
//
// Under pressure no peer keeps the others out: a connection accepted while every channel is in use
// (the dispatcher has kSpareChannels more than the facade) is held back, at most kMaxHeld of them.
// Once it has sent bytes it takes the place of a connection that has not proved itself yet (one
// whose session still has a deadline pending), from an address that holds at least as many such
// connections as the newcomer's would: a silent one first, else one of the address holding the
// most, oldest first, and only once it is kMinAgeForPlaceMs old. That connection is closed and the
// held one attached when its channel is free. So a host that opens many connections cannot keep
// another host out, nor churn its own. A held connection that stays silent for kSilentGraceMs is
// closed, and so is one that finds no place within kMaxHoldMs, as a full facade closes one.
// While some are held, a newcomer queues behind them: a channel freed for one is not taken.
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
    bool acceptHeld(std::vector<int>& watch) override;

    static constexpr size_t kMaxHeld = 16;
    // Channels a dispatcher needs beyond the facade's sessions: the held connections and one
    // more, so that a newcomer can still be accepted (and a silent held one closed for it).
    static constexpr int32_t kSpareChannels = int32_t(kMaxHeld) + 1;
    static constexpr uint32_t kSilentGraceMs = 250;
    static constexpr uint32_t kMinAgeForPlaceMs = 1000;
    static constexpr uint32_t kMaxHoldMs = 5000;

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
    // A connection held back while the facade is full.
    struct Held {
        SocketChannel* channel;
        uint32_t since;     // TickClock tick
        bool placeTaken;    // a connection has been closed to make room for it
        bool spoke = false; // its first bytes have come
    };
    struct Candidate;

    // Binds the accepted connection to a free channel (the facade is not full).
    void attachAccepted(SocketChannel* accepted);
    void hold(SocketChannel* accepted);
    // Attaches held connections to the channels that are free.
    void attachHeld();
    // With kMaxHeld held, closes one held connection to make room for a newcomer from the host;
    // false when the newcomer is the one to go.
    bool makeRoomToHold(uint32_t host);
    // Frees places for held connections that have sent bytes, closes the silent and the stale.
    void serveHeld();
    // The live connections that have not proved themselves, and their count per address.
    void scanUnproven(std::vector<Candidate>& candidates, std::unordered_map<uint32_t, int32_t>& unproven);
    // The unproven connection whose place a held one from the host takes, or null.
    ServerSession* placeToTake(std::vector<Candidate>& candidates,
                               std::unordered_map<uint32_t, int32_t>& unproven, uint32_t host);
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
    std::deque<Held> _held;  // accept thread only
};

} // namespace Uvra
