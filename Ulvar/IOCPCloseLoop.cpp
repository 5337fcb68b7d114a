#include "IOCPCloseLoop.h"

#include "IOCPDispatcher.h"
#include "Packet.h"
#include "ReferenceHold.h"
#include "Session.h"
#include "SessionContextImpl.h"
#include "SocketChannel.h"
#include "SslApiWrapper.h"
#include "WakeUpSocketPair.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <utility>

namespace Uvra {

namespace {

// Disconnect reasons this thread records.
constexpr int32_t REASON_IDLE_AFTER_WAIT = 28;
constexpr int32_t REASON_IDLE_WHILE_BUILDING = 29;
constexpr int32_t REASON_SELECT_FAILED = 31;
// A connection past its deadline is recorded as timed out (Winsock 10060).
constexpr int32_t REASON_DEADLINE_PASSED = 10060;
// How long a connection is without traffic before its send memory is given back.
constexpr uint32_t QUIET_BEFORE_RELEASE_MS = 1000;
// How soon the receives that wait for the receive budget are tried again.
constexpr int32_t BUDGET_RECHECK_MS = 20;
// How long one pass serves ready connections in turns before it looks again at every connection,
// and how many bytes one connection's TLS read takes in one turn.
constexpr std::chrono::microseconds PASS_BUDGET{500};
constexpr uint64_t TLS_READ_PER_TURN = 256 * 1024;

// Bytes a receive may fill: up to the limit, but never past the buffer (a framed body grows as it
// arrives, see SessionContextImpl::onReceiveCompleted).
uint32_t receiveSpan(Packet& packet)
{
    uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(std::max(packet.limit(), 0)), packet.capacity());
    return end > packet.position() ? static_cast<uint32_t>(end - packet.position()) : 0;
}

} // namespace

IOCPCloseLoop::IOCPCloseLoop(WakeUpSocketPair& wakeUp, const std::atomic<int32_t>& pollIntervalMs,
                             ConnectionWalk forEachConnection)
    : _wakeUp(wakeUp), _pollIntervalMs(pollIntervalMs), _forEachConnection(std::move(forEachConnection))
{
}

// This thread walks the contexts without holding them, so a connection it has seen may end
// meanwhile and its context serve the next one. Before it closes one it takes a reference, which
// keeps the context on its connection, and looks again at what it saw before.

void IOCPCloseLoop::closeWithReason(SessionContextImpl* context, int32_t reason)
{
    if (!context->tryRetain()) return;
    ReferenceHold hold(context);
    if (context->isIdle()) return;
    if (Session* session = context->session()) session->setDisconnectReason(reason);
    context->requestClose();
    endConnection(context);
}

void IOCPCloseLoop::finishClose(SessionContextImpl* context)
{
    if (!context->tryRetain()) return;
    ReferenceHold hold(context);
    if (!context->isIdle() && context->isCloseRequested()) endConnection(context);
}

void IOCPCloseLoop::closeIfOverdue(SessionContextImpl* context, int32_t idleReason)
{
    if (!context->tryRetain()) return;
    ReferenceHold hold(context);
    if (context->isIdle() || context->isSocketClosed()) return;
    // A deadline that traffic cannot extend (a handshake or a request that must arrive whole),
    // beside the idle time-out that every byte restarts.
    if (context->isPastDeadline())
        closeWithReason(context, REASON_DEADLINE_PASSED);
    else if (context->isIdleTimedOut())
        closeWithReason(context, idleReason);
}

void IOCPCloseLoop::endConnection(SessionContextImpl* context)
{
    // Outstanding transfers hold references of their own, so the base reference can go now: the
    // last completion to arrive finishes the connection.
    context->closeConnection();
    context->releaseBase();
}

void IOCPCloseLoop::startServerHandshake(SessionContextImpl* context)
{
    // The steps come once the client's bytes are there, each in its address's turn.
    SocketChannel* channel = context->channel();
    SSL_CTX* tlsContext = SslApiWrapper::serverContext();
    if (!SslApiWrapper::attachServer(*channel, tlsContext)) {
        context->sslAcceptFailed();
        return;
    }
    context->sslAccepting();
}

// The connections with something to do are served in turns by peer address, one of each address
// in a turn, and further turns only while the pass is within PASS_BUDGET; what is left waits for
// the next pass (its socket stays ready, or OpenSSL holds its bytes). So one address's crowd of
// handshakes and transfers cannot keep another address's connection waiting behind all of them.
// Each pass starts each address's turns at another of its connections. Ready: a poll event, or
// bytes OpenSSL held when the pass began (marked POLLIN by run()).
void IOCPCloseLoop::serveInTurns(const std::vector<pollfd>& fds, const std::vector<SessionContextImpl*>& owners)
{
    _turns.clear();
    for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents) _turns.emplace_back(owners[i]->channel()->peerHost(), i);
    }
    if (_turns.empty()) return;
    std::sort(_turns.begin(), _turns.end());
    _groups.clear();
    for (size_t i = 0; i < _turns.size(); ++i) {
        if (i == 0 || _turns[i].first != _turns[i - 1].first) _groups.emplace_back(i, i);
        ++_groups.back().second;
    }
    const size_t rotation = _passes++;
    const auto end = std::chrono::steady_clock::now() + PASS_BUDGET;
    for (size_t turn = 0;; ++turn) {
        if (turn > 0 && std::chrono::steady_clock::now() >= end) return;
        bool served = false;
        for (const auto& [first, last] : _groups) {
            const size_t size = last - first;
            if (turn >= size) continue;
            served = true;
            const size_t i = _turns[first + (turn + rotation) % size].second;
            SessionContextImpl* context = owners[i];
            if (context->isIdle() || context->isSocketClosed() || !context->tryRetain()) continue;
            ReferenceHold hold(context);
            try {
                serviceReady(context, fds[i].revents);
            } catch (...) {
                closeWithReason(context, 0);
            }
        }
        if (!served) return;
    }
}

void IOCPCloseLoop::stepServerHandshake(SessionContextImpl* context)
{
    int result = SslApiWrapper::serverHandshakeStep(*context->channel());
    if (result != SslApiWrapper::HANDSHAKE_FAILED && !context->hasReceived() &&
        SslApiWrapper::hasReadAny(*context->channel()))
        context->noteReceived();
    if (result == SslApiWrapper::HANDSHAKE_FINISHED)
        context->sslAcceptDone();
    else if (result == SslApiWrapper::HANDSHAKE_FAILED)
        context->sslAcceptFailed();
}

void IOCPCloseLoop::prepareConnection(SessionContextImpl* context, std::vector<pollfd>& fds,
                                      std::vector<SessionContextImpl*>& owners)
{
    if (context->isCloseRequested()) {
        finishClose(context);
        return;
    }
    if (context->isSocketClosed()) return;
    if (context->isPastDeadline() || context->isIdleTimedOut()) {
        closeIfOverdue(context, REASON_IDLE_WHILE_BUILDING);
        return;
    }
    context->releaseQuietSendMemory(QUIET_BEFORE_RELEASE_MS);
    SocketChannel* channel = context->channel();
    if (!channel) return;
    int32_t ops = context->ops();
    short events = 0;
    bool held = false;
    if (ops & SessionContextImpl::OP_SSL_ACCEPT) {
        startServerHandshake(context);
        if (context->hasOps(SessionContextImpl::OP_SSL_ACCEPTING)) events |= POLLIN;
    } else if (ops & SessionContextImpl::OP_SSL_ACCEPTING) {
        events |= POLLIN;
    } else if (ops & (SessionContextImpl::OP_CONNECT | SessionContextImpl::OP_SSL_CONNECT)) {
        // This dispatcher serves accepted connections only.
        closeWithReason(context, -1);
        return;
    } else {
        if (ops & SessionContextImpl::OP_SSL_RECEIVE) {
            events |= POLLIN;
            // Bytes OpenSSL already holds never make the socket readable again.
            held = SslApiWrapper::hasPending(*channel);
        }
        if (ops & SessionContextImpl::OP_SSL_SEND) events |= POLLOUT;
    }
    if (!events) return;
    fds.push_back(pollfd{channel->socket(), events, 0});
    owners.push_back(context);
    if (held) _pendingAt.push_back(fds.size() - 1);
}

void IOCPCloseLoop::run(const std::function<bool()>& quitting)
{
    std::vector<pollfd> fds;
    std::vector<SessionContextImpl*> owners;
    while (!quitting()) {
        fds.clear();
        owners.clear();
        fds.push_back(pollfd{static_cast<int>(_wakeUp.readSocket()), POLLIN, 0});
        owners.push_back(nullptr);
        _pendingAt.clear();
        bool budgetWaiting = false;
        _forEachConnection([&](SessionContextImpl* context) {
            if (context->isIdle()) return;
            try {
                // A connection whose receive waits for the budget is tried again on every pass.
                if (context->isWaitingForBudget() && context->retryBudgetWait()) budgetWaiting = true;
                prepareConnection(context, fds, owners);
            } catch (...) {
                closeWithReason(context, 0);
            }
        });
        const bool pending = !_pendingAt.empty();
        int32_t timeout = pending ? 0 : _pollIntervalMs.load();
        if (budgetWaiting) timeout = std::min(timeout, BUDGET_RECHECK_MS);
        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno != EINTR) checkIdleTimeouts(REASON_SELECT_FAILED);
            continue;
        }
        if (ready == 0 && !pending) {
            checkIdleTimeouts(REASON_IDLE_AFTER_WAIT);
            continue;
        }
        if (fds[0].revents) _wakeUp.drain();
        for (size_t i : _pendingAt) fds[i].revents |= POLLIN;
        try {
            serveInTurns(fds, owners);
        } catch (...) {
            // Only the pass's lists of turns can fail (no memory): what is ready stays ready for
            // the next pass.
        }
    }
}

void IOCPCloseLoop::checkIdleTimeouts(int32_t reason)
{
    _forEachConnection([&](SessionContextImpl* context) {
        if (context->isIdle() || context->isSocketClosed()) return;
        if (reason == REASON_SELECT_FAILED)
            closeWithReason(context, reason);
        else if (context->isPastDeadline() || context->isIdleTimedOut())
            closeIfOverdue(context, reason);
    });
}

void IOCPCloseLoop::serviceReady(SessionContextImpl* context, short revents)
{
    if (context->hasOps(SessionContextImpl::OP_SSL_ACCEPTING)) {
        if (revents) stepServerHandshake(context);
        return;
    }
    if (context->hasOps(SessionContextImpl::OP_SSL_RECEIVE) && context->usesTlsReceive()) tlsReceive(context);
    if (context->isSocketClosed()) return;
    if ((revents & POLLOUT) && context->hasOps(SessionContextImpl::OP_SSL_SEND) && context->usesTlsSend())
        tlsSend(context);
}

void IOCPCloseLoop::tlsReceive(SessionContextImpl* context)
{
    SocketChannel* channel = context->channel();
    // Read until OpenSSL has nothing more, the session stops asking, or this turn has read its
    // share (what is left is read in a later turn).
    uint64_t taken = 0;
    while (context->hasOps(SessionContextImpl::OP_SSL_RECEIVE) && !context->isSocketClosed() &&
           taken < TLS_READ_PER_TURN) {
        Packet* packet = context->receivePacket();
        if (!packet) return;
        int n = SslApiWrapper::readInto(*channel, *packet, receiveSpan(*packet));
        if (n > 0) {
            taken += uint64_t(n);
            context->onReceiveCompleted();
            continue;
        }
        int error = SslApiWrapper::channelError(*channel, n);
        if (n < 0 && SslApiWrapper::isRetry(error)) return;
        closeWithReason(context, error == SSL_ERROR_SYSCALL ? IOCPDispatcher::toWinsockError(errno) : 0);
        return;
    }
}

void IOCPCloseLoop::tlsSend(SessionContextImpl* context)
{
    SocketChannel* channel = context->channel();
    int n = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(context->sendMutex());
        n = SslApiWrapper::writeFrom(*channel, *context->sendBuffer());
    }
    if (n > 0) {
        context->onSendCompleted();
        return;
    }
    int error = SslApiWrapper::channelError(*channel, n);
    if (n < 0 && SslApiWrapper::isRetry(error)) return;
    closeWithReason(context, error == SSL_ERROR_SYSCALL ? IOCPDispatcher::toWinsockError(errno) : 0);
}

} // namespace Uvra
