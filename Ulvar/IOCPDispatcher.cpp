#include "IOCPDispatcher.h"

#include "Acceptor.h"
#include "DruLockGuard.h"
#include "DruThread.h"
#include "FatalCheck.h"
#include "IOCPCloseLoop.h"
#include "Packet.h"
#include "NonBlockingServerSocketChannel.h"
#include "NonBlockingSocketChannel.h"
#include "ReferenceHold.h"
#include "ServerSocketChannel.h"
#include "Session.h"
#include "SessionContextImpl.h"
#include "SocketChannel.h"
#include "SocketException.h"
#include "SslApiWrapper.h"
#include "TickClock.h"
#include "WakeUpSocketPair.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Uvra {

namespace {

// Completion keys with a meaning of their own.
constexpr uintptr_t KEY_NONE = 0;
constexpr uintptr_t KEY_QUIT = 1;

// Accept results that need no pause, in the Winsock terms of socket exceptions.
constexpr int32_t WSA_WOULD_BLOCK = 10035;
constexpr int32_t WSA_CONNECTION_ABORTED = 10053;
// How long accepting pauses after an accept that failed for want of resources.
constexpr uint32_t ACCEPT_PAUSE_MS = 100;
// How soon the accept thread looks again at connections an acceptor holds back.
constexpr int32_t HELD_RECHECK_MS = 50;
// Connections accepted in one go before the accept thread looks at the held ones again.
constexpr int ACCEPT_BATCH = 64;

// The dispatcher whose accept thread is the calling thread, if any.
thread_local const IOCPDispatcher* gateThreadOf = nullptr;

// On a worker: the lane it serves and one completion it found while handling another (bytes of an
// earlier read that satisfy a receive), run once that one has finished.
struct DeferredCompletion {
    const IOCPDispatcher* dispatcher = nullptr;
    int lane = -1;
    bool pending = false;
    CompletionRecord record;
};
thread_local DeferredCompletion deferredCompletion;

// Records a worker takes from its lane at once, and how far ahead of the one it handles it fetches
// the next connections' state.
constexpr int WORKER_BATCH = 32;
constexpr int PREFETCH_AHEAD = 2;

void prefetchContext(const CompletionRecord& record)
{
    if (record.key > KEY_QUIT) reinterpret_cast<const SessionContextImpl*>(record.key)->prefetch();
}

// Thread kinds.
constexpr uint8_t TYPE_GATE = 0;
constexpr uint8_t TYPE_CLOSE = 1;
constexpr uint8_t TYPE_WORKER = 2;

} // namespace

// ---- threads

// One thread of the dispatcher: a completion worker, the accept thread or the close and TLS thread.
class IOCPDispatcher::WorkerThread : public DruThread {
public:
    WorkerThread(IOCPDispatcher* owner, uint8_t type, const std::string& name, int lane = 0)
        : DruThread(DruString(name.empty() ? std::string("IOCPDispatcher::WorkerThread") : name)), _type(type),
          _owner(owner), _lane(lane)
    {
    }
    ~WorkerThread() override { join(); }

    void quit() override { _quit.store(true); }
    bool isQuitting() const { return _quit.load(); }

protected:
    void onStarted() override { _quit.store(false); }
    void execute() override
    {
        if (_type == TYPE_WORKER)
            _owner->workerLoop(*this, _lane);
        else if (_type == TYPE_GATE)
            _owner->gateLoop(*this);
        else
            _owner->_closeLoop->run([this] { return isQuitting(); });
    }

private:
    uint8_t _type;
    IOCPDispatcher* _owner;
    int _lane;
    std::atomic<bool> _quit{false};
};

// ---- construction

int32_t IOCPDispatcher::defaultWorkerCount(int32_t processors)
{
    int32_t n = 2 * processors + 2;
    return n > 10 ? 10 : n;
}

IOCPDispatcher::IOCPDispatcher(int32_t channels, int32_t listeners, const SendQueueConfig& mainConfig,
                               const SendQueueConfig& priorityConfig, int32_t workers, const std::string&)
    : _channelCount(channels), _listenerCount(listeners),
      _workerCount(workers > 0 ? workers : defaultWorkerCount(get_nprocs()))
{
    construct(mainConfig, priorityConfig);
}

IOCPDispatcher::IOCPDispatcher(int32_t channels, int32_t listeners, int32_t workers, const std::string& name,
                               uint32_t mainCapacity, uint32_t priorityCapacity)
    : IOCPDispatcher(channels, listeners, SendQueueConfig{mainCapacity, false, 1024},
                     SendQueueConfig{priorityCapacity, false, 1024}, workers, name)
{
}

void IOCPDispatcher::construct(const SendQueueConfig& mainConfig, const SendQueueConfig& priorityConfig)
{
    _mainConfig = mainConfig;
    _priorityConfig = priorityConfig;
    _completionPort = std::make_unique<CompletionPort>(_workerCount);
    _gateWakeUp = std::make_unique<WakeUpSocketPair>();
    _closeWakeUp = std::make_unique<WakeUpSocketPair>();
    _closeLoop = std::make_unique<IOCPCloseLoop>(*_closeWakeUp, _pollIntervalMs, [this](const auto& visit) {
        forEachConnection(visit);
    });
    for (int32_t i = 0; i < _listenerCount; ++i)
        _listenerContexts.push_back(
            std::make_unique<SessionContextImpl>(SendQueueConfig::listening(), SendQueueConfig::listening()));
    // Only the slots exist before connections arrive.
    _connectionContexts.reset(new std::atomic<SessionContextImpl*>[_channelCount > 0 ? _channelCount : 1]);
    _channels.reset(new std::atomic<NonBlockingSocketChannel*>[_channelCount > 0 ? _channelCount : 1]);
    for (int32_t i = 0; i < _channelCount; ++i) {
        _connectionContexts[i].store(nullptr, std::memory_order_relaxed);
        _channels[i].store(nullptr, std::memory_order_relaxed);
    }
    for (int32_t i = 0; i < _listenerCount; ++i)
        _listeners.push_back(std::make_unique<NonBlockingServerSocketChannel>());
    for (int32_t i = 0; i < _workerCount; ++i)
        _threads.push_back(std::make_unique<WorkerThread>(this, TYPE_WORKER, "IOCP_Worker", i));
    _threads.push_back(std::make_unique<WorkerThread>(this, TYPE_GATE, "IOCP_Gate"));
    _threads.push_back(std::make_unique<WorkerThread>(this, TYPE_CLOSE, "IOCP_Disconnect_And_SSL"));
}

IOCPDispatcher::~IOCPDispatcher()
{
    stop();
    for (auto& context : _listenerContexts) context->resetToIdle();
    forEachConnection([](SessionContextImpl* context) { context->resetToIdle(); });
    for (int32_t i = 0; i < _channelsMade.load(); ++i) {
        NonBlockingSocketChannel* channel = _channels[i].load();
        channel->close(false);
        delete channel;
    }
    for (auto& listener : _listeners) listener->close(false);
    _gateWakeUp->close();
    _closeWakeUp->close();
    for (int32_t i = 0; i < _contextsMade.load(); ++i) delete _connectionContexts[i].load();
}

// ---- start and stop

void IOCPDispatcher::start()
{
    if (_started.load()) return;
    _gateWakeUp->open();
    _closeWakeUp->open();
    for (auto& thread : _threads) thread->run(true);
    _started.store(true);
}

void IOCPDispatcher::stop()
{
    if (!_started.load()) return;
    for (auto& thread : _threads) thread->quit();
    for (int32_t i = 0; i < _workerCount; ++i) _completionPort->postQueuedCompletion(i, KEY_QUIT);
    _gateWakeUp->wake();
    _closeWakeUp->wake();
    for (auto& thread : _threads) thread->join();
    for (auto& context : _listenerContexts)
        if (!context->isIdle()) context->resetToIdle();
    forEachConnection([](SessionContextImpl* context) {
        if (!context->isIdle()) context->resetToIdle();
    });
    for (int32_t i = 0; i < _channelsMade.load(); ++i) _channels[i].load()->close(false);
    for (auto& listener : _listeners) listener->close(false);
    {
        std::lock_guard<std::mutex> guard(_poolLock);
        _gateStarved = false;
    }
    _started.store(false);
}

// ---- pools

SessionContextImpl* IOCPDispatcher::connectionContext(int32_t index)
{
    return index >= 0 && index < _contextsMade.load(std::memory_order_acquire) ? _connectionContexts[index].load()
                                                                               : nullptr;
}

template <class Visit>
void IOCPDispatcher::forEachConnection(Visit visit)
{
    int32_t made = _contextsMade.load(std::memory_order_acquire);
    for (int32_t i = 0; i < made; ++i) visit(_connectionContexts[i].load(std::memory_order_acquire));
}

// Called on the accept thread only, which is the one thread that makes contexts.
SessionContextImpl* IOCPDispatcher::takeContext()
{
    {
        std::lock_guard<std::mutex> guard(_poolLock);
        if (!_freeContexts.empty()) {
            SessionContextImpl* context = _freeContexts.back();
            _freeContexts.pop_back();
            return context;
        }
        if (_contextsMade.load() >= _channelCount) return nullptr;
    }
    // Made outside the pool lock: a new context takes its own locks while it sets itself up.
    auto* context = new SessionContextImpl(_mainConfig, _priorityConfig);
    std::lock_guard<std::mutex> guard(_poolLock);
    int32_t made = _contextsMade.load();
    _connectionContexts[made].store(context, std::memory_order_release);
    _contextsMade.store(made + 1, std::memory_order_release);
    return context;
}

void IOCPDispatcher::contextIdle(SessionContextImpl* context)
{
    if (context->serverChannel()) return;
    std::lock_guard<std::mutex> guard(_poolLock);
    _freeContexts.push_back(context);
}

NonBlockingSocketChannel* IOCPDispatcher::createChannel()
{
    std::lock_guard<std::mutex> guard(_poolLock);
    if (!_freeChannels.empty()) {
        NonBlockingSocketChannel* channel = _freeChannels.back();
        _freeChannels.pop_back();
        return channel;
    }
    int32_t made = _channelsMade.load();
    if (made >= _channelCount) {
        _gateStarved = true;
        return nullptr;
    }
    auto* channel = new NonBlockingSocketChannel();
    channel->setNagle(_nagle);
    if (_recvBufSize) channel->setRecvBufSize(_recvBufSize);
    _channels[made].store(channel, std::memory_order_release);
    _channelsMade.store(made + 1, std::memory_order_release);
    return channel;
}

NonBlockingServerSocketChannel* IOCPDispatcher::createServerChannel()
{
    for (auto& listener : _listeners) {
        if (!listener->isOpen()) {
            listener->open();
            return listener.get();
        }
    }
    return nullptr;
}

void IOCPDispatcher::returnChannel(SocketChannel* channel, bool abortive)
{
    channel->close(abortive);
    bool wakeGate = false;
    {
        std::lock_guard<std::mutex> guard(_poolLock);
        _freeChannels.push_back(static_cast<NonBlockingSocketChannel*>(channel));
        wakeGate = _gateStarved;
        _gateStarved = false;
    }
    if (wakeGate) _gateWakeUp->wake();
}

void IOCPDispatcher::discardAccepted(SocketChannel* channel)
{
    if (channel) returnChannel(channel, false);
}

bool IOCPDispatcher::setNagleAll(bool on)
{
    std::lock_guard<std::mutex> guard(_poolLock);
    _nagle = on;
    for (int32_t i = 0; i < _channelsMade.load(); ++i)
        if (!_channels[i].load()->setNagle(on)) return false;
    return true;
}

bool IOCPDispatcher::setRecvBufSizeAll(uint32_t bytes)
{
    std::lock_guard<std::mutex> guard(_poolLock);
    _recvBufSize = bytes;
    for (int32_t i = 0; i < _channelsMade.load(); ++i)
        if (!_channels[i].load()->setRecvBufSize(bytes)) return false;
    return true;
}

bool IOCPDispatcher::setAffinityAll(uint32_t mask)
{
    bool ok = true;
    for (auto& thread : _threads) ok = thread->setAffinityMask(mask) && ok;
    return ok;
}

void IOCPDispatcher::setStackSizeAll(uint32_t bytes)
{
    for (auto& thread : _threads) thread->setStackSize(bytes);
}

int32_t IOCPDispatcher::activeConnections()
{
    int32_t n = 0;
    forEachConnection([&](SessionContextImpl* context) {
        if (!context->isIdle()) ++n;
    });
    return n;
}

int32_t IOCPDispatcher::listeningPort()
{
    return _listeners.empty() ? 0 : _listeners[0]->localAddress().port();
}

// ---- listening and attaching

bool IOCPDispatcher::openListener(Acceptor* acceptor, int32_t port, uint32_t address)
{
    NonBlockingServerSocketChannel* listener = createServerChannel();
    if (!listener) return false;
    listener->setReuseAddress(true);
    listener->bindAndListen(port, SOMAXCONN, address);
    for (auto& context : _listenerContexts) {
        if (context->isIdle()) {
            context->initListening(listener, this, acceptor);
            acceptor->setListenContext(context.get());
            return true;
        }
    }
    return false;
}

bool IOCPDispatcher::attachAccepted(Session* session, SocketChannel* channel, uint32_t idleTimeout)
{
    if (!channel) return false;
    SessionContextImpl* context = takeContext();
    if (!context) return false;
    int error = 0;
    uint64_t connection =
        _completionPort->associate(channel->socket(), reinterpret_cast<uintptr_t>(context), error);
    if (connection == 0) {
        contextIdle(context);
        return false;
    }
    context->initConnection(channel, this, session, idleTimeout, 0);
    context->setPortConnection(connection, _completionPort->laneOf(connection));
    context->setReferenceCount(1);
    session->setContext(context);
    return true;
}

void IOCPDispatcher::setIdleTimeoutAll(uint32_t ms)
{
    forEachConnection([ms](SessionContextImpl* context) { context->setIdleTimeout(ms); });
}

// ---- request forwarders

// Receives and sends go to the completion port, which performs them on the worker serving the
// connection and never completes one inside the call that asked for it. Bytes kept from an earlier
// receive (read past the end of a framed packet) satisfy a receive without touching the socket:
// asked on the worker serving the connection, that completion runs once the completion being
// handled has finished (as the next record of the lane would), else it is queued on the lane.
// The port refuses posts on a connection it no longer knows, so no socket lock is needed here.
void IOCPDispatcher::receiveRequested(SessionContextImpl* context, Packet& packet, uint32_t ready)
{
    if (context->hasOps(SessionContextImpl::OP_SSL_RECEIVE)) {
        _closeWakeUp->wake();
        return;
    }
    if (context->isIdle() || context->isCloseRequested()) return;
    if (context->isSocketClosed() || !context->tryRetain()) return;
    context->receiveOperation().store(CompletionPort::OP_RECEIVE, std::memory_order_relaxed);
    uint64_t connection = context->portConnection().load();
    if (ready > 0) {
        CompletionRecord record{reinterpret_cast<uintptr_t>(context), CompletionPort::OP_RECEIVE, ready, 0, connection};
        if (!deferOnThisWorker(context, record))
            _completionPort->postQueuedCompletion(context->portLane(), record.key, record.operation, record.bytes,
                                                  record.connection);
        return;
    }
    uint32_t room = packet.capacity() > packet.position() ? packet.capacity() - packet.position() : 0;
    int error = 0;
    if (!_completionPort->postReceive(connection, packet.buffer() + packet.position(), room, error))
        failPost(context, context->receiveOperation());
}

// Called with the context's send mutex held. The port performs the transfer on the worker serving
// the connection: within this call when that is the caller and the socket is known writable (the
// send mutex is then held across one non-blocking send), else once that worker takes it up.
void IOCPDispatcher::sendRequested(SessionContextImpl* context, Packet& buffer)
{
    if (context->hasOps(SessionContextImpl::OP_SSL_SEND)) {
        _closeWakeUp->wake();
        return;
    }
    if (context->isIdle() || context->isSocketClosed() || !context->tryRetain()) return;
    context->sendOperation().store(CompletionPort::OP_SEND, std::memory_order_relaxed);
    int error = 0;
    if (!_completionPort->postSend(context->portConnection().load(), buffer.buffer() + buffer.position(),
                                   buffer.remains(), error))
        failPost(context, context->sendOperation());
}

void IOCPDispatcher::failPost(SessionContextImpl* context, std::atomic<int32_t>& operation)
{
    operation.store(0);
    context->release();
    context->requestClose();
}

void IOCPDispatcher::acceptRequested(SessionContextImpl*)
{
    // Asked on the accept thread itself (re-arming after an accept): it looks again before it
    // waits, so no wake-up is needed.
    if (gateThreadOf == this) return;
    _gateWakeUp->wake();
}
void IOCPDispatcher::connectRequested(SessionContextImpl*) { _closeWakeUp->wake(); }
void IOCPDispatcher::sslAcceptRequested(SessionContextImpl*) { _closeWakeUp->wake(); }
void IOCPDispatcher::sslConnectRequested(SessionContextImpl*) { _closeWakeUp->wake(); }
void IOCPDispatcher::closeRequested(SessionContextImpl*) { _closeWakeUp->wake(); }

void IOCPDispatcher::closeSocket(SessionContextImpl* context, SocketChannel* channel, bool abortive)
{
    // Pending transfers end first (their completions arrive as aborted), then TLS says goodbye,
    // then the socket closes.
    uint64_t connection = context->portConnection().exchange(0);
    if (connection) _completionPort->dissociate(connection);
    SslApiWrapper::shutdownChannel(*channel);
    channel->close(abortive);
}

// ---- error codes

int32_t IOCPDispatcher::toWinsockError(int error)
{
    switch (error) {
    case 0: return 0;
    case ECONNREFUSED: return 10061;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ETIMEDOUT: return 10060;
    case ECONNRESET: return 10054;
    case EPIPE: return 10054;
    case EHOSTDOWN: return 10064;
    case EADDRNOTAVAIL: return 10049;
    case EHOSTUNREACH: return 10065;
    case ECONNABORTED: return 10053;
    case ENOTSOCK: return 10038;
    case EBADF: return 10038;
    case ECANCELED: return 995; // the operation was aborted
    default: return error;
    }
}

// ---- workers

void IOCPDispatcher::workerLoop(WorkerThread& self, int lane)
{
    DeferredCompletion& deferred = deferredCompletion;
    deferred.dispatcher = this;
    deferred.lane = lane;
    CompletionRecord batch[WORKER_BATCH];
    bool quit = false;
    while (!quit && !self.isQuitting()) {
        int count = _completionPort->getQueuedCompletions(lane, batch, WORKER_BATCH, -1);
        if (count == 0) break;
        // The state of the connections next in line is fetched while earlier ones are handled.
        for (int i = 0; i < PREFETCH_AHEAD && i < count; ++i) prefetchContext(batch[i]);
        for (int i = 0; i < count && !quit; ++i) {
            if (i + PREFETCH_AHEAD < count) prefetchContext(batch[i + PREFETCH_AHEAD]);
            const CompletionRecord& record = batch[i];
            if (record.key == KEY_NONE) continue;
            if (record.key == KEY_QUIT) {
                quit = true;
                break;
            }
            handleCompletion(reinterpret_cast<SessionContextImpl*>(record.key), record);
            // A receive that the completion just handled satisfied from bytes already read.
            while (deferred.pending) {
                deferred.pending = false;
                CompletionRecord next = deferred.record;
                handleCompletion(reinterpret_cast<SessionContextImpl*>(next.key), next);
            }
        }
    }
    deferred.dispatcher = nullptr;
}

bool IOCPDispatcher::deferOnThisWorker(SessionContextImpl* context, const CompletionRecord& record)
{
    DeferredCompletion& deferred = deferredCompletion;
    if (deferred.dispatcher != this || deferred.lane != context->portLane() || deferred.pending) return false;
    deferred.record = record;
    deferred.pending = true;
    return true;
}

void IOCPDispatcher::handleCompletion(SessionContextImpl* context, const CompletionRecord& record)
{
    // The reference taken when the operation was posted is dropped when this completion is done.
    ReferenceHold hold(context);
    if (record.operation == CompletionPort::OP_RECEIVE)
        context->receiveOperation().store(0, std::memory_order_relaxed);
    else if (record.operation == CompletionPort::OP_SEND)
        context->sendOperation().store(0, std::memory_order_relaxed);
    try {
        processCompletion(context, record);
    } catch (...) {
        // Whatever went wrong belongs to this one connection.
        context->requestClose();
    }
}

void IOCPDispatcher::processCompletion(SessionContextImpl* context, const CompletionRecord& record)
{
    if (context->isIdle()) return;
    if (record.error != 0 || record.bytes == 0) {
        if (Session* session = context->session()) session->setDisconnectReason(toWinsockError(record.error));
        context->requestClose();
        return;
    }
    if (context->isCloseRequested()) return;
    if (record.operation == CompletionPort::OP_RECEIVE)
        context->onReceiveCompleted(record.bytes);
    else if (record.operation == CompletionPort::OP_SEND)
        context->onSendCompleted(record.bytes);
}

// ---- the accept thread

void IOCPDispatcher::gateLoop(WorkerThread& self)
{
    gateThreadOf = this;
    std::vector<pollfd> fds;
    std::vector<SessionContextImpl*> owners;
    std::vector<int> heldSockets;
    while (!self.isQuitting()) {
        fds.clear();
        owners.clear();
        fds.push_back(pollfd{static_cast<int>(_gateWakeUp->readSocket()), POLLIN, 0});
        owners.push_back(nullptr);
        // Acceptors attach or close what they hold back before the wait; the first bytes of a
        // held connection end the wait.
        bool holding = false;
        heldSockets.clear();
        for (auto& context : _listenerContexts) {
            Acceptor* acceptor = context->isIdle() ? nullptr : context->acceptor();
            if (!acceptor) continue;
            try {
                holding = acceptor->acceptHeld(heldSockets) || holding;
            } catch (...) {
                // The next pass tries again.
            }
        }
        for (int socket : heldSockets) {
            fds.push_back(pollfd{socket, POLLIN, 0});
            owners.push_back(nullptr);
        }
        bool starved;
        {
            std::lock_guard<std::mutex> guard(_poolLock);
            starved = _gateStarved;
        }
        // Without a free channel the listening sockets are left out until one is returned, so a
        // waiting connection stays in the backlog without spinning this thread; after an accept
        // that failed for want of resources they are left out for a short pause.
        int32_t timeout = _pollIntervalMs.load();
        uint32_t paused = TickClock::elapsed(_acceptPauseStart);
        bool pausing = _acceptPaused && paused < ACCEPT_PAUSE_MS;
        if (pausing) timeout = std::min<int32_t>(timeout, static_cast<int32_t>(ACCEPT_PAUSE_MS - paused));
        if (holding) timeout = std::min(timeout, HELD_RECHECK_MS);
        _acceptPaused = pausing;
        for (int32_t i = 0; i < _listenerCount && !starved && !pausing; ++i) {
            SessionContextImpl* context = _listenerContexts[i].get();
            if (context->isIdle() || !context->hasOps(SessionContextImpl::OP_ACCEPT)) continue;
            fds.push_back(pollfd{static_cast<int>(context->serverChannel()->socket()), POLLIN, 0});
            owners.push_back(context);
        }
        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready <= 0) continue;
        if (fds[0].revents) _gateWakeUp->drain();
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            SessionContextImpl* listener = owners[i];
            if (!listener || !listener->tryRetain()) continue;  // a held socket: the next pass serves it
            ReferenceHold hold(listener);
            try {
                acceptOn(listener);
            } catch (...) {
                // The next pass tries again.
            }
        }
    }
}

void IOCPDispatcher::acceptOn(SessionContextImpl* listener)
{
    // Takes the connections that are waiting, while the acceptor keeps re-arming; a batch at a
    // time, so that the acceptor's held connections are seen to between batches even while
    // newcomers keep coming.
    for (int taken = 0; taken < ACCEPT_BATCH && listener->hasOps(SessionContextImpl::OP_ACCEPT) && !listener->isIdle();
         ++taken) {
        NonBlockingSocketChannel* channel = createChannel();
        if (!channel) return;
        try {
            listener->serverChannel()->accept(*channel);
        } catch (const SocketException& e) {
            returnChannel(channel, false);
            // Nothing waiting, or a connection that was gone before it could be taken, is normal;
            // anything else (out of descriptors or memory) pauses accepting.
            if (e.code() != WSA_WOULD_BLOCK && e.code() != WSA_CONNECTION_ABORTED) {
                _acceptPaused = true;
                _acceptPauseStart = TickClock::now();
            }
            return;
        }
        listener->acceptDone(channel);
    }
}

} // namespace Uvra
