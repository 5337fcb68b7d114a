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
// A connection accepted while every session is taken, while the free ones are still closing, or,
// within kMaxHoldMs of the last connection held, before it has sent anything, is held back (the
// dispatcher has kSpareChannels more channels than the facade has sessions) and attached as soon
// as a session is free and it has sent bytes; once the spare channels are in use, newcomers wait
// in the listen backlog. A newcomer is never closed for want of room alone: a burst that arrives
// while sessions are closing waits for them. While some are held, a newcomer queues behind them.
//
// Under pressure no peer keeps the others out. A held connection that has sent bytes is promised
// a free or closing session not yet promised to another (promised ones are attached first, and
// the others only once none of those waits); else it takes the place of a live connection, which
// is closed for it:
//  - with fair shares set, when it comes from an address below its share: the newest connection
//    of the address holding the most sessions, once that address holds more than its share (the
//    held ones of an address above its share are promised nothing while others wait, and give up
//    what they were promised);
//  - else one that has not proved itself yet (its session still has a deadline pending), from an
//    address that holds at least as many such connections as the newcomer's would: a silent one
//    first, else one of the address holding the most, oldest first, and only once it is
//    kMinAgeForPlaceMs old. So a host that opens many connections cannot keep another host out,
//    nor churn its own.
// A held connection that stays silent for kSilentGraceMs is closed, and so is one that finds no
// place within kMaxHoldMs, as a full facade closes one. With kMaxHeld held, a newcomer makes room
// by closing the oldest held one silent for kSilentBeforeRoomMs; else, with fair shares and an
// address above its share, that address's newest held one when the newcomer comes from elsewhere,
// or the newcomer itself when it comes from there and another address waits or no session is
// closing or free for it (so the accept thread keeps reaching past one address's flood into the
// backlog); else the oldest held one of an address that would still hold at least as many held
// ones as the newcomer's; else the newcomer is held beyond the bound.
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
    // How long a held connection must have been silent before a newcomer may take its room.
    static constexpr uint32_t kSilentBeforeRoomMs = 50;
    static constexpr uint32_t kMinAgeForPlaceMs = 1000;
    static constexpr uint32_t kMaxHoldMs = 5000;

    // Fair shares: while every session is taken and connections of other addresses wait, no
    // address keeps more than this many sessions (0, the default: no shares). Set before listen.
    void setFairShare(int32_t sessions) { _fairShare = sessions; }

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
        uint32_t host;      // the peer's address
        uint32_t since;     // TickClock tick
        bool placeTaken = false;  // a session is closing for it (its own, or one closed to make room)
        bool spoke = false;       // its first bytes have come
    };
    struct Candidate;
    struct Census;

    // Binds the accepted connection to a free channel (the facade is not full), or closes it when
    // it cannot be bound; false, the connection left as it is, while every channel without a live
    // connection is still closing.
    bool attachAccepted(SocketChannel* accepted);
    void hold(SocketChannel* accepted);
    // Attaches held connections to the channels that are free.
    void attachHeld();
    // With kMaxHeld held: true when the newcomer from the host is to be held (room made, or held
    // beyond the bound), false when it is the one to go.
    bool makeRoomToHold(uint32_t host, Census& census);
    // Gives held connections that have sent bytes a closing session or a place, closes the
    // silent and the stale.
    void serveHeld(Census& census);
    // Counts the live sessions (once per census): closing ones, and per address.
    void takeCensus(Census& census);
    // The handle of the live connection whose place a held one from the host takes, or
    // INVALID_HANDLE.
    int32_t placeToTake(Census& census, uint32_t host);
    int32_t fairSharePlace(Census& census, uint32_t host);
    int32_t unprovenPlace(Census& census, uint32_t host);
    // Closes that connection; false when there is none (any more).
    bool closePlace(int32_t handle);
    // True when a connection from another address than the host is held.
    bool othersHeld(uint32_t host) const;
    void discardHeld(std::deque<Held>::iterator held);
    int32_t findFreeChannel();
    void rearmAccept();
    void destroySessions();

    int32_t _port = 0;
    int32_t _sessionMode = 0;
    int32_t _fairShare = 0;
    // Owned; index = channel; null until the channel is first used. Set by the accept thread (the
    // channel's handle already taken), read by any thread.
    std::unique_ptr<std::atomic<ServerSession*>[]> _sessions;
    int32_t _sessionSlots = 0;
    std::atomic<SessionContext*> _listenContext{nullptr};
    // Every channel below it is taken; guarded by the map mutex.
    int32_t _lowestFreeHint = 0;
    std::deque<Held> _held;  // accept thread only
    bool _heldLately = false;  // accept thread only: a connection has been held, the last at _lastHeld
    uint32_t _lastHeld = 0;    // accept thread only; TickClock tick
};

} // namespace Uvra
