#include "ServerFacade.h"

#include "Dispatcher.h"
#include "DruAssert.h"
#include "DruLockGuard.h"
#include "InvalidHandleException.h"
#include "ServerSession.h"
#include "SessionContext.h"
#include "SocketApiWrapper.h"
#include "SocketChannel.h"
#include "TickClock.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <unordered_map>
#include <vector>

namespace Uvra {

ServerFacade::ServerFacade(int32_t maxChannels, Dispatcher* dispatcher, int32_t idleTimeout)
    : CommonFacade(maxChannels, dispatcher, idleTimeout)
{
}

ServerFacade::~ServerFacade()
{
    // The dispatcher's threads must not outlive the sessions they call.
    if (_sessions) dispatcher()->stop();
    destroySessions();
}

void ServerFacade::destroySessions()
{
    for (int32_t i = 0; i < _sessionSlots; ++i) delete _sessions[i].exchange(nullptr);
    _sessions.reset();
    _sessionSlots = 0;
}

CommonSession* ServerFacade::session(int32_t channel)
{
    if (channel < 0 || channel >= _sessionSlots) return nullptr;
    return _sessions[channel].load();
}

ServerSession* ServerFacade::createSession(ServerFacade* facade) { return new ServerSession(facade); }

void ServerFacade::listen(int32_t port, int32_t mode, uint32_t address)
{
    _port = port;
    _sessionMode = mode;
    destroySessions();
    _sessions.reset(new std::atomic<ServerSession*>[maxChannels()]);
    for (int32_t i = 0; i < maxChannels(); ++i) _sessions[i].store(nullptr);
    _sessionSlots = maxChannels();
    _lowestFreeHint = 0;
    dispatcher()->openListener(this, port, address);
    dispatcher()->start();
    rearmAccept();
}

void ServerFacade::stop()
{
    dispatcher()->stop();
    _held.clear();  // their channels were closed with the dispatcher's
    destroySessions();
    CommonFacade::stop();
}

void ServerFacade::rearmAccept()
{
    if (SessionContext* context = _listenContext.load()) context->requestAccept();
}

void ServerFacade::sessionConnected(CommonSession* session)
{
    session->raisePacketLimit();
    connected(handleOfChannel(session->channel()));
}

void ServerFacade::sessionClosed(CommonSession* session, int32_t reason)
{
    int32_t channel = session->channel();
    CommonFacade::sessionClosed(session, reason);
    if (channel >= 0) {
        DruLockGuard guard(mapMutex());
        if (channel < _lowestFreeHint) _lowestFreeHint = channel;
    }
    rearmAccept();
}

int32_t ServerFacade::findFreeChannel()
{
    // Caller holds the map mutex.
    DruLockGuard guard(closingLock());
    bool anyClosing = hasClosingLocked();
    for (int32_t i = _lowestFreeHint; i < _sessionSlots; ++i) {
        ServerSession* s = _sessions[i].load();
        if (s && s->channel() != -1) continue;
        if (anyClosing && isClosingLocked(i)) continue;
        _lowestFreeHint = i + 1;
        return i;
    }
    return -1;
}

void ServerFacade::acceptCompleted(SocketChannel* accepted)
{
    // A newcomer queues behind the held connections: a channel freed for one of them is theirs.
    // So does one that finds every free session still closing: it waits for the first of them.
    // And, while the facade has been full lately, one that has not spoken yet: the sessions that
    // come free go to those that speak.
    const bool pressed = _heldLately && TickClock::elapsed(_lastHeld) < kMaxHoldMs;
    const bool mayAttach = _held.empty() && connectionCount() < maxChannels() &&
                           (!pressed || SocketApiWrapper::hasWaitingInput(accepted->socket()));
    if (mayAttach && attachAccepted(accepted)) return;
    try {
        hold(accepted);
        attachHeld();
    } catch (...) {
        // No memory to weigh the held ones: they are seen to on the accept thread's next pass.
    }
    // Whatever happened, accepting goes on (nothing else re-arms it while no session closes).
    rearmAccept();
}

// A live connection that may give its place to a held one.
struct ServerFacade::Candidate {
    int32_t handle;  // INVALID_HANDLE once chosen
    uint32_t host;
    int socket;
    uint32_t age;
    bool silent;    // nothing received since it was attached (bytes waiting unread aside)
    bool unproven;  // its session still has a deadline pending
};

// What the live sessions hold, counted once per pass of the accept thread when a decision needs it.
struct ServerFacade::Census {
    bool taken = false;
    int32_t free = 0;      // sessions no connection holds
    int32_t closing = 0;   // sessions whose connection is closing
    int32_t promised = 0;  // held connections that a closing session has been promised to
    std::unordered_map<uint32_t, int32_t> sessions;  // per address, with fair shares: live and promised
    std::unordered_map<uint32_t, int32_t> unproven;  // per address: live connections not yet proven
    std::vector<Candidate> candidates;

    // The address holding the most sessions, and how many.
    std::pair<uint32_t, int32_t> largest() const
    {
        std::pair<uint32_t, int32_t> most{0, 0};
        for (const auto& [host, count] : sessions) {
            if (count > most.second) most = {host, count};
        }
        return most;
    }
};

void ServerFacade::takeCensus(Census& census)
{
    if (census.taken) return;
    census.taken = true;
    census.free = maxChannels() - connectionCount();
    for (int32_t i = 0; i < _sessionSlots; ++i) {
        ServerSession* s = _sessions[i].load();
        if (!s || s->channel() == -1) continue;
        SessionContext* context = s->context();
        SocketChannel* channel = context ? context->channel() : nullptr;
        const int32_t handle = handleOfChannel(i);
        if (!channel || handle == INVALID_HANDLE) continue;
        if (context->state() == SessionContext::STATE_DISCONNECTING) {
            ++census.closing;
            continue;
        }
        const bool unproven = context->hasDeadline();
        // Without shares only the unproven may give their places: the others are not looked at.
        if (!unproven && _fairShare <= 0) continue;
        const uint32_t host = channel->peerHost();
        if (_fairShare > 0) ++census.sessions[host];
        if (unproven) ++census.unproven[host];
        // Nothing came from the peer since it was attached a while ago (one just attached may not
        // have had the time); whether bytes wait unread is asked only of a candidate in question.
        const uint32_t age = TickClock::elapsed(context->attachedTick());
        const bool quiet = !context->hasReceived() && age >= kSilentBeforeRoomMs;
        census.candidates.push_back(Candidate{handle, host, channel->socket(), age, quiet, unproven});
    }
    for (const Held& held : _held) {
        if (!held.placeTaken) continue;
        ++census.promised;
        if (_fairShare > 0) ++census.sessions[held.host];
    }
}

bool ServerFacade::othersHeld(uint32_t host) const
{
    return std::any_of(_held.begin(), _held.end(), [host](const Held& held) { return held.host != host; });
}

void ServerFacade::discardHeld(std::deque<Held>::iterator held)
{
    dispatcher()->discardAccepted(held->channel);
    _held.erase(held);
}

void ServerFacade::hold(SocketChannel* accepted)
{
    _heldLately = true;
    _lastHeld = TickClock::now();
    Census census;
    const uint32_t host = accepted->peerHost();
    bool keep = false;
    try {
        keep = _held.size() < kMaxHeld || makeRoomToHold(host, census);
        if (keep) _held.push_back(Held{accepted, host, _lastHeld});
    } catch (...) {
        keep = false;  // no memory to hold it: it goes as one for which no room was made
    }
    if (!keep) {
        dispatcher()->discardAccepted(accepted);
        return;
    }
    serveHeld(census);
}

bool ServerFacade::makeRoomToHold(uint32_t host, Census& census)
{
    // The oldest held connection that has been silent for a while goes first (one just accepted
    // may not have had the time to send its first bytes).
    auto drop = std::find_if(_held.begin(), _held.end(), [](const Held& held) {
        return !held.placeTaken && TickClock::elapsed(held.since) >= kSilentBeforeRoomMs &&
               !SocketApiWrapper::hasWaitingInput(held.channel->socket());
    });
    if (drop != _held.end()) {
        discardHeld(drop);
        return true;
    }
    if (_fairShare > 0) {
        takeCensus(census);
        const auto [over, count] = census.largest();
        if (count > _fairShare) {
            if (host != over) {
                // Another address waits (the newcomer's): the address above its share loses its
                // newest held one.
                auto newest = std::find_if(_held.rbegin(), _held.rend(), [over = over](const Held& held) {
                    return !held.placeTaken && held.host == over;
                });
                if (newest != _held.rend()) {
                    discardHeld(std::next(newest).base());
                    return true;
                }
            } else {
                // Its newest is the newcomer: it goes while others wait, and when no session is
                // left closing or free for it (it would wait for nothing but the others' turns).
                if (othersHeld(over)) return false;
                if (int32_t(_held.size()) + 1 > census.closing + census.free) return false;
            }
        }
    }
    // Else the oldest held one of the address holding the most, when that would still hold at
    // least as many as the newcomer's (so held ones of different addresses do not churn); else
    // the newcomer waits beyond the bound.
    std::unordered_map<uint32_t, int32_t> perHost;
    for (const Held& held : _held) {
        if (!held.placeTaken) ++perHost[held.host];
    }
    uint32_t most = host;
    for (const auto& [other, count] : perHost) {
        if (count > perHost[most]) most = other;
    }
    if (most == host || perHost[most] <= perHost[host] + 1) return true;
    drop = std::find_if(_held.begin(), _held.end(), [most](const Held& held) {
        return !held.placeTaken && held.host == most;
    });
    if (drop != _held.end()) discardHeld(drop);
    return true;
}

void ServerFacade::serveHeld(Census& census)
{
    for (auto it = _held.begin(); it != _held.end();) {
        const uint32_t waited = TickClock::elapsed(it->since);
        bool drop = waited > kMaxHoldMs;
        const int input = it->spoke ? 1 : SocketApiWrapper::waitingInput(it->channel->socket());
        // One whose peer has gone goes at once: its socket would end every wait of the thread.
        if (input < 0) drop = true;
        if (!drop && it->placeTaken && _fairShare > 0 && othersHeld(it->host)) {
            // An address above its share gives up what it was promised while others wait.
            takeCensus(census);
            if (census.sessions[it->host] > _fairShare) {
                it->placeTaken = false;
                --census.promised;
                --census.sessions[it->host];
            }
        }
        if (!drop && !it->placeTaken) {
            it->spoke = input > 0;
            if (it->spoke) {
                takeCensus(census);
                // A session that is free or closing is its place, unless its address is above its
                // share while others wait: those are left for the others.
                const bool mayWait =
                    _fairShare <= 0 || census.sessions[it->host] < _fairShare || !othersHeld(it->host);
                if (mayWait && census.free + census.closing > census.promised) {
                    it->placeTaken = true;
                } else if (closePlace(placeToTake(census, it->host))) {
                    ++census.closing;
                    it->placeTaken = true;
                }
                if (it->placeTaken) {
                    ++census.promised;
                    if (_fairShare > 0) ++census.sessions[it->host];
                }
            } else {
                drop = waited > kSilentGraceMs;
            }
        }
        if (drop) {
            if (it->placeTaken && census.taken) --census.promised;
            dispatcher()->discardAccepted(it->channel);
            it = _held.erase(it);
        } else {
            ++it;
        }
    }
    // Held beyond the bound, the spare channels are all in use and nothing more is accepted: with
    // fair shares, an address above its share gives up its newest held one that waits for nothing,
    // so that the accept thread can reach the connections of others in the backlog.
    if (_fairShare > 0 && _held.size() > kMaxHeld) {
        takeCensus(census);
        const auto [over, count] = census.largest();
        if (count <= _fairShare) return;
        auto newest = std::find_if(_held.rbegin(), _held.rend(), [over = over](const Held& held) {
            return !held.placeTaken && held.host == over;
        });
        if (newest != _held.rend()) discardHeld(std::next(newest).base());
    }
}

int32_t ServerFacade::placeToTake(Census& census, uint32_t host)
{
    const int32_t victim = _fairShare > 0 ? fairSharePlace(census, host) : INVALID_HANDLE;
    return victim != INVALID_HANDLE ? victim : unprovenPlace(census, host);
}

bool ServerFacade::closePlace(int32_t handle)
{
    if (handle == INVALID_HANDLE) return false;
    try {
        disconnect(handle, false, false);
        return true;
    } catch (const InvalidHandleException&) {
        return false;  // it has ended meanwhile: its session will be free all the same
    }
}

int32_t ServerFacade::fairSharePlace(Census& census, uint32_t host)
{
    // A newcomer below its share takes the place of the newest connection of the address holding
    // the most, once that holds more than its share.
    const auto [over, count] = census.largest();
    if (over == host || count <= _fairShare || census.sessions[host] >= _fairShare) return INVALID_HANDLE;
    Candidate* newest = nullptr;
    for (Candidate& c : census.candidates) {
        if (c.handle == INVALID_HANDLE || c.host != over) continue;
        // Handles are drawn in the order connections are attached: they tell apart those of one tick.
        if (!newest || c.age < newest->age || (c.age == newest->age && c.handle > newest->handle)) newest = &c;
    }
    if (!newest) return INVALID_HANDLE;
    const int32_t victim = newest->handle;
    newest->handle = INVALID_HANDLE;
    --census.sessions[over];
    if (newest->unproven) --census.unproven[over];
    return victim;
}

int32_t ServerFacade::unprovenPlace(Census& census, uint32_t host)
{
    // A newcomer never takes the place of a connection whose address has fewer unproven
    // connections than its own would then have: one address cannot push out another that
    // holds less, nor churn its own connections.
    std::unordered_map<uint32_t, int32_t>& unproven = census.unproven;
    const int32_t mine = unproven[host] + 1;
    Candidate* best = nullptr;
    for (Candidate& c : census.candidates) {
        if (c.handle == INVALID_HANDLE || !c.unproven || unproven[c.host] < mine) continue;
        // Bytes waiting to be read are not silence.
        if (c.silent && SocketApiWrapper::hasWaitingInput(c.socket)) c.silent = false;
        if (!c.silent && c.age < kMinAgeForPlaceMs) continue;
        const bool better = !best || (c.silent != best->silent ? c.silent
                                      : unproven[c.host] != unproven[best->host] ? unproven[c.host] > unproven[best->host]
                                                                                 : c.age > best->age);
        if (better) best = &c;
    }
    if (!best) return INVALID_HANDLE;
    const int32_t victim = best->handle;
    best->handle = INVALID_HANDLE;
    --unproven[best->host];
    ++unproven[host];
    if (_fairShare > 0) --census.sessions[best->host];
    return victim;
}

bool ServerFacade::acceptHeld(std::vector<int>& watch)
{
    if (_held.empty()) return false;
    Census census;
    serveHeld(census);
    attachHeld();
    for (const Held& held : _held) {
        if (!held.spoke) watch.push_back(held.channel->socket());
    }
    return !_held.empty();
}

void ServerFacade::attachHeld()
{
    // Held connections that have spoken take the sessions that have been freed: first those a
    // session was promised to, then, once none of those waits, the others, each in the order they
    // came. One that has not spoken yet waits for its first bytes (or its silence closes it).
    for (bool promised : {true, false}) {
        for (auto it = _held.begin(); it != _held.end() && connectionCount() < maxChannels();) {
            if (!it->spoke || (promised && !it->placeTaken)) {
                ++it;
                continue;
            }
            // A session whose connection is still closing is not free yet: the close rearms.
            if (!attachAccepted(it->channel)) return;
            it = _held.erase(it);
        }
        if (promised && std::any_of(_held.begin(), _held.end(), [](const Held& held) { return held.placeTaken; }))
            return;
    }
}

bool ServerFacade::attachAccepted(SocketChannel* accepted)
{
    int32_t count = connectionCount();
    int32_t channel = -1;
    int32_t handle = INVALID_HANDLE;
    {
        DruLockGuard guard(mapMutex());
        channel = findFreeChannel();
        if (channel >= 0) {
            // A value still live is skipped (possible only after the counter started again).
            bool mayRepeat = handlesMayRepeat();
            do {
                handle = nextHandle();
            } while (mayRepeat && handleMap().channel(handle) >= 0);
            handleMap().add(channel, handle);
        }
    }
    if (channel < 0) return false;
    ServerSession* s = _sessions[channel].load();
    if (!s) {
        // The channel's first connection: its handle is taken, so no other thread uses the slot.
        try {
            s = createSession(this);
            s->setMode(_sessionMode);
        } catch (...) {
            delete s;
            s = nullptr;
        }
        if (!s) {
            {
                DruLockGuard guard(mapMutex());
                handleMap().remove(channel);
            }
            acceptFailed(accepted);
            return true;
        }
        _sessions[channel].store(s);
    }
    if (!dispatcher()->attachAccepted(s, accepted, static_cast<uint32_t>(idleTimeout()))) {
        // No context or no completion-port slot: the handle and the socket are given back.
        {
            DruLockGuard guard(mapMutex());
            handleMap().remove(channel);
        }
        acceptFailed(accepted);
        return true;
    }
    try {
        s->attach(channel);
    } catch (...) {
        // The connection is attached: closing it returns the handle, the session and the channel.
        s->close(false, false);
    }
    DRUASSERT(count <= maxChannels(), DruString("current connection count must lesser than max channels"));
    rearmAccept();
    return true;
}

void ServerFacade::acceptFailed(SocketChannel* accepted)
{
    dispatcher()->discardAccepted(accepted);
    rearmAccept();
}

} // namespace Uvra
