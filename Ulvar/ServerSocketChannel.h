#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "NetworkChannel.h"
#include "SocketAddress.h"

namespace Uvra {

class SocketChannel;

// A listening stream socket.
class ServerSocketChannel : public NetworkChannel {
public:
    ServerSocketChannel();
    ~ServerSocketChannel() override;

    int createSocket() override;
    // Not bound any more; the local address is cleared.
    void resetState() override;
    // accept of one pending connection: the new socket (close-on-exec, plus the accept4 `flags`),
    // or -1.
    virtual int doAccept(sockaddr_in& peer, int flags);

    void setReuseAddress(bool on);
    // Binds (port 0: the system chooses; the chosen port is recorded) and listens.
    // address: IPv4 in network order, 0 for every local address.
    void bindAndListen(uint16_t port, int backlog, uint32_t address);
    // Takes one pending connection into the target channel. Throws SocketException: code 0 and
    // "Socket is not bound yet" when not bound; "ServerSocketChannel::accept:isInvalidFd" when
    // nothing could be accepted.
    void accept(SocketChannel& target);

    const SocketAddress& localAddress() const { return _localAddress; }
    bool isBound() const { return _bound; }

private:
    SocketAddress _localAddress;
    bool _bound = false;
};

}  // namespace Uvra
