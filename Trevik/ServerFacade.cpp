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
    if (connectionCount() >= maxChannels()) {
        hold(accepted);
        rearmAccept();
        return;
    }
    attachAccepted(accepted);
}

void ServerFacade::hold(SocketChannel* accepted)
{
    if (_held.size() >= kMaxHeld) {
        // Room is made by closing the oldest held connection that is still silent.
        auto silent = std::find_if(_held.begin(), _held.end(), [](const Held& held) {
            return !held.placeTaken && !SocketApiWrapper::hasWaitingInput(held.channel->socket());
        });
        if (silent == _held.end()) {
            dispatcher()->discardAccepted(accepted);
            return;
        }
        dispatcher()->discardAccepted(silent->channel);
        _held.erase(silent);
    }
    _held.push_back(Held{accepted, TickClock::now(), false});
    serveHeld();
}

void ServerFacade::serveHeld()
{
    for (auto it = _held.begin(); it != _held.end();) {
        const uint32_t waited = TickClock::elapsed(it->since);
        bool drop = waited > kMaxHoldMs;
        if (!drop && !it->placeTaken) {
            if (SocketApiWrapper::hasWaitingInput(it->channel->socket())) {
                if (ServerSession* victim = placeToTake()) {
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

ServerSession* ServerFacade::placeToTake()
{
    ServerSession* silent = nullptr;
    ServerSession* oldest = nullptr;
    uint32_t silentAge = 0;
    uint32_t oldestAge = 0;
    for (int32_t i = 0; i < _sessionSlots; ++i) {
        ServerSession* s = _sessions[i].load();
        if (!s || s->channel() == -1 || s->connectionState() == CommonSession::STATE_DISCONNECTING) continue;
        SessionContext* context = s->context();
        if (!context || !context->hasDeadline()) continue;  // proven: never given away
        const uint32_t age = TickClock::elapsed(context->attachedTick());
        if (!context->hasReceived()) {
            if (!silent || age > silentAge) {
                silent = s;
                silentAge = age;
            }
        } else if (age >= kMinAgeForPlaceMs && (!oldest || age > oldestAge)) {
            oldest = s;
            oldestAge = age;
        }
    }
    return silent ? silent : oldest;
}

bool ServerFacade::acceptHeld()
{
    if (_held.empty()) return false;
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
    serveHeld();
    return !_held.empty();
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
