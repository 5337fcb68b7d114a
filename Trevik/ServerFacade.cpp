#include "ServerFacade.h"

#include "Dispatcher.h"
#include "DruAssert.h"
#include "DruLockGuard.h"
#include "ServerSession.h"
#include "SessionContext.h"
#include "SocketApiWrapper.h"
#include "SocketChannel.h"
#include "TickClock.h"

#include <algorithm>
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
    if (connectionCount() >= maxChannels() || !_held.empty()) {
        hold(accepted);
        attachHeld();
        rearmAccept();
        return;
    }
    attachAccepted(accepted);
}

// An unproven connection that a held one may take the place of.
struct ServerFacade::Candidate {
    ServerSession* session;  // null once chosen
    uint32_t host;
    uint32_t age;
    bool silent;
};

void ServerFacade::hold(SocketChannel* accepted)
{
    if (_held.size() >= kMaxHeld && !makeRoomToHold(accepted->peerHost())) {
        dispatcher()->discardAccepted(accepted);
        return;
    }
    _held.push_back(Held{accepted, TickClock::now(), false});
    serveHeld();
}

bool ServerFacade::makeRoomToHold(uint32_t host)
{
    // The oldest held connection that is still silent goes first.
    auto drop = std::find_if(_held.begin(), _held.end(), [](const Held& held) {
        return !held.placeTaken && !SocketApiWrapper::hasWaitingInput(held.channel->socket());
    });
    if (drop == _held.end()) {
        // Else the oldest of the address that holds the most, unless that is the newcomer's own.
        std::unordered_map<uint32_t, int32_t> perHost;
        for (const Held& held : _held) {
            if (!held.placeTaken) ++perHost[held.channel->peerHost()];
        }
        uint32_t most = host;
        for (const auto& [other, count] : perHost) {
            if (count > perHost[most]) most = other;
        }
        if (most == host) return false;
        drop = std::find_if(_held.begin(), _held.end(), [most](const Held& held) {
            return !held.placeTaken && held.channel->peerHost() == most;
        });
        if (drop == _held.end()) return false;
    }
    dispatcher()->discardAccepted(drop->channel);
    _held.erase(drop);
    return true;
}

void ServerFacade::serveHeld()
{
    std::vector<Candidate> candidates;
    std::unordered_map<uint32_t, int32_t> unproven;  // live unproven connections per address
    bool scanned = false;
    for (auto it = _held.begin(); it != _held.end();) {
        const uint32_t waited = TickClock::elapsed(it->since);
        bool drop = waited > kMaxHoldMs;
        const int input = it->spoke ? 1 : SocketApiWrapper::waitingInput(it->channel->socket());
        // One whose peer has gone goes at once: its socket would end every wait of the thread.
        if (input < 0) drop = true;
        if (!drop && !it->placeTaken) {
            it->spoke = input > 0;
            if (it->spoke) {
                if (!scanned) {
                    scanUnproven(candidates, unproven);
                    scanned = true;
                }
                if (ServerSession* victim = placeToTake(candidates, unproven, it->channel->peerHost())) {
                    victim->setDisconnectReasonDirect(CommonSession::REASON_CLOSED_HERE);
                    victim->close(false, false);
                    it->placeTaken = true;
                }
            } else {
                drop = waited > kSilentGraceMs;
            }
        }
        if (drop) {
            dispatcher()->discardAccepted(it->channel);
            it = _held.erase(it);
        } else {
            ++it;
        }
    }
}

void ServerFacade::scanUnproven(std::vector<Candidate>& candidates, std::unordered_map<uint32_t, int32_t>& unproven)
{
    for (int32_t i = 0; i < _sessionSlots; ++i) {
        ServerSession* s = _sessions[i].load();
        if (!s || s->channel() == -1 || s->connectionState() == CommonSession::STATE_DISCONNECTING) continue;
        SessionContext* context = s->context();
        SocketChannel* channel = context ? context->channel() : nullptr;
        if (!channel || !context->hasDeadline()) continue;  // proven: never given away
        const uint32_t host = channel->peerHost();
        ++unproven[host];
        candidates.push_back(
            Candidate{s, host, TickClock::elapsed(context->attachedTick()), !context->hasReceived()});
    }
}

ServerSession* ServerFacade::placeToTake(std::vector<Candidate>& candidates,
                                         std::unordered_map<uint32_t, int32_t>& unproven, uint32_t host)
{
    // A newcomer never takes the place of a connection whose address has fewer unproven
    // connections than its own would then have: one address cannot push out another that
    // holds less, nor churn its own connections.
    const int32_t mine = unproven[host] + 1;
    Candidate* best = nullptr;
    for (Candidate& c : candidates) {
        if (!c.session || (!c.silent && c.age < kMinAgeForPlaceMs) || unproven[c.host] < mine) continue;
        const bool better = !best || (c.silent != best->silent ? c.silent
                                      : unproven[c.host] != unproven[best->host] ? unproven[c.host] > unproven[best->host]
                                                                                 : c.age > best->age);
        if (better) best = &c;
    }
    if (!best) return nullptr;
    ServerSession* victim = best->session;
    best->session = nullptr;
    --unproven[best->host];
    ++unproven[host];
    return victim;
}

bool ServerFacade::acceptHeld(std::vector<int>& watch)
{
    if (_held.empty()) return false;
    attachHeld();
    serveHeld();
    for (const Held& held : _held) {
        if (!held.spoke) watch.push_back(held.channel->socket());
    }
    return !_held.empty();
}

void ServerFacade::attachHeld()
{
    // Held connections take the channels that have been freed: first those a place was made for,
    // then the others, each in the order they came.
    for (bool madeFor : {true, false}) {
        for (auto it = _held.begin(); it != _held.end() && connectionCount() < maxChannels();) {
            if (madeFor && !it->placeTaken) {
                ++it;
                continue;
            }
            SocketChannel* next = it->channel;
            it = _held.erase(it);
            attachAccepted(next);
        }
    }
}

void ServerFacade::attachAccepted(SocketChannel* accepted)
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
    if (channel < 0) {
        acceptFailed(accepted);
        return;
    }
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
            return;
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
        return;
    }
    try {
        s->attach(channel);
    } catch (...) {
        // The connection is attached: closing it returns the handle, the session and the channel.
        s->close(false, false);
    }
    DRUASSERT(count <= maxChannels(), DruString("current connection count must lesser than max channels"));
    rearmAccept();
}

void ServerFacade::acceptFailed(SocketChannel* accepted)
{
    dispatcher()->discardAccepted(accepted);
    rearmAccept();
}

} // namespace Uvra
