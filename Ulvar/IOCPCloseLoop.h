#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

struct pollfd;

namespace Uvra {

class SessionContextImpl;
class WakeUpSocketPair;

// What the completion-port dispatcher's "IOCP_Disconnect_And_SSL" thread does: it finishes the
// closes that connections asked for, closes those past their deadline or idle time-out, runs TLS
// handshakes and TLS transfers (readiness by poll; ready connections served in turns by peer
// address), tries again the receives that wait for the receive budget, and gives back the send
// memory of quiet connections.
//
// No exception leaves run(): whatever goes wrong while one connection is served closes that
// connection.
class IOCPCloseLoop {
public:
    // Calls the visitor for every connection context made so far.
    using ConnectionWalk = std::function<void(const std::function<void(SessionContextImpl*)>&)>;

    // wakeUp ends a wait early (close and TLS requests ring it); pollIntervalMs bounds each wait.
    IOCPCloseLoop(WakeUpSocketPair& wakeUp, const std::atomic<int32_t>& pollIntervalMs, ConnectionWalk forEachConnection);
    IOCPCloseLoop(const IOCPCloseLoop&) = delete;
    IOCPCloseLoop& operator=(const IOCPCloseLoop&) = delete;

    // Runs on the close thread until quitting answers true (asked before each wait).
    void run(const std::function<bool()>& quitting);

private:
    // Adds what a live connection waits for to the poll set (and its index to _pendingAt when
    // OpenSSL holds bytes of it).
    void prepareConnection(SessionContextImpl* context, std::vector<struct pollfd>& fds,
                           std::vector<SessionContextImpl*>& owners);
    // Each takes a reference of the context first and does nothing once it has gone idle.
    void finishClose(SessionContextImpl* context);
    void closeWithReason(SessionContextImpl* context, int32_t reason);
    // Closes the connection when it is past its deadline (or idle for its time-out) still.
    void closeIfOverdue(SessionContextImpl* context, int32_t idleReason);
    // Closes the socket and drops the base reference; the caller holds a reference.
    void endConnection(SessionContextImpl* context);
    void startServerHandshake(SessionContextImpl* context);
    void serveInTurns(const std::vector<struct pollfd>& fds, const std::vector<SessionContextImpl*>& owners);
    void stepServerHandshake(SessionContextImpl* context);
    void serviceReady(SessionContextImpl* context, short revents);
    void tlsReceive(SessionContextImpl* context);
    void tlsSend(SessionContextImpl* context);
    void checkIdleTimeouts(int32_t reason);

    WakeUpSocketPair& _wakeUp;
    const std::atomic<int32_t>& _pollIntervalMs;
    ConnectionWalk _forEachConnection;
    // Close thread only: the poll indexes of the connections whose bytes OpenSSL holds at the
    // start of a pass; the ready connections of a pass as (peer address, poll index), sorted,
    // their runs of one address, and the passes so far.
    std::vector<size_t> _pendingAt;
    std::vector<std::pair<uint32_t, size_t>> _turns;
    std::vector<std::pair<size_t, size_t>> _groups;
    size_t _passes = 0;
};

} // namespace Uvra
