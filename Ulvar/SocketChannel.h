#pragma once

#include <atomic>

#include <netinet/in.h>
#include <openssl/ssl.h>

#include <cstdint>

#include "NetworkChannel.h"
#include "SocketAddress.h"

namespace Uvra {

class Packet;

// A stream socket: one connection, its two addresses and its TLS object (none by default).
class SocketChannel : public NetworkChannel {
public:
    SocketChannel();
    ~SocketChannel() override;

    int createSocket() override;
    // Shuts down and frees TLS, clears the connected flag and both addresses.
    void resetState() override;
    // True when connected. Throws SocketException "SocketChannel::implConnect" on failure.
    virtual bool implConnect(const sockaddr_in& address);
    // One recv / send of up to length bytes: the count, or -1 on failure (errno set).
    virtual int readBytes(void* bytes, uint32_t length);
    virtual int writeBytes(const void* bytes, uint32_t length);
    // Takes over an accepted socket: stored options (buffer sizes excepted), local and peer address.
    virtual void attachSocket(int socket, const sockaddr_in& peer);
    // Flags a socket accepted for this channel is made with (accept4), so that attachSocket needs
    // no further call to set its mode.
    virtual int acceptFlags() const { return 0; }

    // False when the connect failed (or, for a non-blocking channel, is still in progress).
    bool connect(const SocketAddress& address);
    // Receive into / send from the packet's bytes between its position and its limit; the position
    // moves on by the count unless the result is -1.
    int read(Packet& packet);
    int write(Packet& packet);

    const SocketAddress& localAddress();
    const SocketAddress& peerAddress();
    // The peer's IPv4 address in host order, as accepted (0: none).
    uint32_t peerHost() const { return _peerHost.load(std::memory_order_relaxed); }
    bool isConnected() const { return _connected; }
    bool isTlsEstablished() const { return _tlsEstablished; }
    void setTlsEstablished(bool established) { _tlsEstablished = established; }
    // The connection's TLS object, or null; guarded by mutex().
    SSL*& tls() { return _tls; }

protected:
    void fillAddresses(const sockaddr_in& peer);

    SocketAddress _peerAddress;
    std::atomic<uint32_t> _peerHost{0};
    SocketAddress _localAddress;
    bool _connected = false;
    bool _tlsEstablished = false;
    SSL* _tls = nullptr;
};

}  // namespace Uvra
