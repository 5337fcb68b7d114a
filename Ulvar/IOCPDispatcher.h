#pragma once

#include "CompletionPort.h"
#include "Dispatcher.h"
#include "SendQueueConfig.h"

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Uvra {

class IOCPCloseLoop;
class NonBlockingServerSocketChannel;
class NonBlockingSocketChannel;
class SessionContextImpl;
class WakeUpSocketPair;

// The dispatcher of one server over our completion port: N "IOCP_Worker" threads, each serving one
// lane of the port (waiting for readiness, receiving and sending on its own connections and running
// their completions), one "IOCP_Gate" thread that accepts, and one "IOCP_Disconnect_And_SSL" thread
// that closes connections, runs TLS handshakes and TLS transfers, and checks idle time-outs and
// deadlines (IOCPCloseLoop).
// Contexts and channels are made when connections arrive (at most the channel count) and reused.
//
// No exception leaves a thread: each completion or ready socket is handled under a catch-all that
// closes that one connection. Locks: _poolLock guards the free lists only and is never held
// while another lock is taken.
class IOCPDispatcher : public Dispatcher {
public:
    class WorkerThread;

    // Winsock codes the sessions' disconnect-reason table knows; socket errors are reported in
    // these terms.
    static int32_t toWinsockError(int error);

    IOCPDispatcher(int32_t channels, int32_t listeners, const SendQueueConfig& mainConfig,
                   const SendQueueConfig& priorityConfig, int32_t workers, const std::string& name);
    IOCPDispatcher(int32_t channels, int32_t listeners, int32_t workers, const std::string& name,
                   uint32_t mainCapacity, uint32_t priorityCapacity);
    ~IOCPDispatcher() override;
    IOCPDispatcher(const IOCPDispatcher&) = delete;
    IOCPDispatcher& operator=(const IOCPDispatcher&) = delete;

    static int32_t defaultWorkerCount(int32_t processors);

    void start() override;
    void stop() override;
    bool isStarted() const override { return _started.load(); }
    bool openListener(Acceptor* acceptor, int32_t port, uint32_t address) override;
    bool attachAccepted(Session* session, SocketChannel* channel, uint32_t idleTimeout) override;
    void discardAccepted(SocketChannel* channel) override;
    void setIdleTimeoutAll(uint32_t ms) override;
    bool isCompletionPortDispatcher() const override { return true; }

    void sendRequested(SessionContextImpl* context, Packet& buffer) override;
    void receiveRequested(SessionContextImpl* context, Packet& packet, uint32_t ready) override;
    void connectRequested(SessionContextImpl* context) override;
    void acceptRequested(SessionContextImpl* context) override;
    void sslAcceptRequested(SessionContextImpl* context) override;
    void sslConnectRequested(SessionContextImpl* context) override;
    void closeRequested(SessionContextImpl* context) override;
    void closeSocket(SessionContextImpl* context, SocketChannel* channel, bool abortive) override;
    void returnChannel(SocketChannel* channel, bool abortive) override;
    void contextIdle(SessionContextImpl* context) override;

    // Options of every stream channel, applied to each connection it carries; false at the first
    // channel that refuses.
    bool setNagleAll(bool on);
    bool setRecvBufSizeAll(uint32_t bytes);
    // Thread settings of all N + 2 threads (affinity applies to running threads; the stack size to
    // threads started later).
    bool setAffinityAll(uint32_t mask);
    void setStackSizeAll(uint32_t bytes);

    int32_t workerCount() const { return _workerCount; }
    int32_t channelCount() const { return _channelCount; }
    // Port of the first listening channel (for listeners bound to port 0).
    int32_t listeningPort();
    // How long the select threads wait at most (3000 ms unless a test shortens it).
    void setPollInterval(int32_t ms) { _pollIntervalMs.store(ms); }
    // Live (non-idle) connection contexts.
    int32_t activeConnections();
    // Connection contexts made so far (each serves many connections in turn).
    int32_t contextsMade() const { return _contextsMade.load(); }
    // Connection contexts back in the pool, ready for the next connection. A context counts as
    // idle a little before it is back.
    int32_t pooledContexts()
    {
        std::lock_guard<std::mutex> guard(_poolLock);
        return int32_t(_freeContexts.size());
    }

private:
    friend class WorkerThread;

    void construct(const SendQueueConfig& mainConfig, const SendQueueConfig& priorityConfig);
    // A connection context made so far, or null.
    SessionContextImpl* connectionContext(int32_t index);
    // An idle connection context, made when none is free; null when all are in use.
    SessionContextImpl* takeContext();
    NonBlockingSocketChannel* createChannel();
    NonBlockingServerSocketChannel* createServerChannel();
    template <class Visit> void forEachConnection(Visit visit);

    void workerLoop(WorkerThread& self, int lane);
    void handleCompletion(SessionContextImpl* context, const CompletionRecord& record);
    void processCompletion(SessionContextImpl* context, const CompletionRecord& record);
    void failPost(SessionContextImpl* context, std::atomic<int32_t>& operation);
    // Keeps the record to run on the calling worker after the completion it is handling; false
    // when the caller is not the worker serving the context's lane (or one is kept already).
    bool deferOnThisWorker(SessionContextImpl* context, const CompletionRecord& record);

    void gateLoop(WorkerThread& self);
    void acceptOn(SessionContextImpl* listener);

    std::atomic<bool> _started{false};
    int32_t _channelCount = 0;
    int32_t _listenerCount = 0;
    int32_t _workerCount = 0;
    SendQueueConfig _mainConfig;
    SendQueueConfig _priorityConfig;
    std::vector<std::unique_ptr<SessionContextImpl>> _listenerContexts;
    // Connection contexts and stream channels, made on demand up to _channelCount and kept for
    // reuse: slots below the made count are set and never change; freed with the dispatcher.
    std::unique_ptr<std::atomic<SessionContextImpl*>[]> _connectionContexts;
    std::atomic<int32_t> _contextsMade{0};
    std::unique_ptr<std::atomic<NonBlockingSocketChannel*>[]> _channels;
    std::atomic<int32_t> _channelsMade{0};
    std::unique_ptr<CompletionPort> _completionPort;
    std::unique_ptr<WakeUpSocketPair> _gateWakeUp;
    std::unique_ptr<WakeUpSocketPair> _closeWakeUp;
    std::unique_ptr<IOCPCloseLoop> _closeLoop;  // what the close and TLS thread runs
    std::vector<std::unique_ptr<NonBlockingServerSocketChannel>> _listeners;
    std::vector<std::unique_ptr<WorkerThread>> _threads; // N workers, the gate, the close thread

    std::mutex _poolLock;
    std::vector<SessionContextImpl*> _freeContexts;     // guarded by _poolLock
    std::vector<NonBlockingSocketChannel*> _freeChannels; // guarded by _poolLock
    bool _gateStarved = false;                // guarded by _poolLock: no free channel at the last accept
    // Options of every stream channel, also applied to channels made later; guarded by _poolLock.
    bool _nagle = true;
    uint32_t _recvBufSize = 0;
    std::atomic<int32_t> _pollIntervalMs{3000};
    bool _acceptPaused = false;               // accept thread only
    uint32_t _acceptPauseStart = 0;           // accept thread only
};

} // namespace Uvra
