#pragma once

#include <atomic>
#include <cstdint>

#include "DruMutex.h"

namespace Uvra {

// Owner of one socket (-1 when closed) and of the options applied to every socket it opens or
// adopts. Options persist across connections. close never throws.
class NetworkChannel {
public:
    NetworkChannel();
    virtual ~NetworkChannel();
    NetworkChannel(const NetworkChannel&) = delete;
    NetworkChannel& operator=(const NetworkChannel&) = delete;

    // A new socket of the channel's kind, or -1.
    virtual int createSocket() = 0;
    // Forget the state of the connection that ended (called by close).
    virtual void resetState() = 0;
    // Closes any socket held, opens a new one and applies the stored options.
    // Throws SocketException "NetworkChannel::open:isInvalidFd" when no socket can be made.
    virtual void open();
    // abortive: the peer sees a reset (linger on, 0 s); otherwise the system closes gracefully.
    virtual void close(bool abortive);
    virtual bool isOpen() const { return _socket.load() != -1; }

    // Closes the connection but keeps the channel open with a fresh socket, so it cannot be handed
    // to another connection until its owner calls close.
    void closeAndRenew(bool abortive);

    // Each stores the value, applies it when a socket is open, and answers false when the value is
    // out of range (nothing stored) or the system refuses it.
    bool setPriority(int32_t priority);  // 0..6
    bool setDscp(int32_t dscp);          // 0..63
    bool setNagle(bool on);
    bool setRecvBufSize(uint32_t bytes);
    bool setSendBufSize(uint32_t bytes);

    int socket() const { return _socket.load(); }
    // Takes ownership of a socket made elsewhere, as it is (no options applied).
    void adoptSocket(int socket) { _socket = socket; }
    // True while a close runs; TLS steps refuse to start then.
    bool isClosing() const { return _closing.load(); }
    // Guards close, close-and-renew and the TLS handshake steps.
    DruMutex& mutex() { return _mutex; }

protected:
    // Applies priority, DSCP and Nagle, and with buffers (a socket opened here) also the buffer
    // sizes. Without buffers (an accepted socket, which starts with Nagle on, as our listeners
    // keep it) Nagle needs a call only when it is to be off.
    void applyOptions(bool buffers);
    // Closes the socket held (linger per abortive), ignoring failures; the channel is then closed.
    void closeSocketQuietly(bool abortive);

    int32_t _priority = -1;
    int32_t _dscp = -1;
    bool _nagle = true;
    uint32_t _recvBufSize = 0;
    uint32_t _sendBufSize = 0;

private:
    std::atomic<int> _socket{-1};
    DruMutex _mutex{true};
    std::atomic<bool> _closing{false};
};

}  // namespace Uvra
