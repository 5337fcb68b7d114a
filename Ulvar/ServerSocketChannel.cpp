/*
 * Turns a stream socket into a listener and moves its pending connections into SocketChannel
 * objects. The socket must exist before bindAndListen(), which sets the bound flag that accept()
 * checks; resetState() clears it again.
 */
#include "ServerSocketChannel.h"

#include <sys/socket.h>

#include "SocketApiWrapper.h"
#include "SocketChannel.h"
#include "SocketException.h"

namespace Uvra {

ServerSocketChannel::ServerSocketChannel() = default;

ServerSocketChannel::~ServerSocketChannel() { close(false); }

int ServerSocketChannel::createSocket() { return SocketApiWrapper::openStreamSocket(); }

void ServerSocketChannel::resetState()
{
    _bound = false;
    _localAddress.clear();
}

int ServerSocketChannel::doAccept(sockaddr_in& peer, int flags)
{
    peer = sockaddr_in{};
    socklen_t length = sizeof peer;
    // Close-on-exec is set in the same call, so a concurrent fork and exec cannot inherit the
    // descriptor.
    int fd = ::accept4(socket(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | flags);
    return fd < 0 ? -1 : fd;
}

void ServerSocketChannel::setReuseAddress(bool on) { SocketApiWrapper::setReuseAddress(socket(), on ? 1 : 0); }

void ServerSocketChannel::bindAndListen(uint16_t port, int backlog, uint32_t address)
{
    _bound = false;
    SocketApiWrapper::bind(socket(), port, address);
    if (port == 0) {
        sockaddr_in chosen{};
        SocketApiWrapper::getSocketName(socket(), chosen);
        // The port arrives in network order: bytes C3 50 become 50000.
        port = ntohs(chosen.sin_port);
    }
    _localAddress.setLocal(port);
    _bound = true;
    SocketApiWrapper::listen(socket(), backlog);
}

void ServerSocketChannel::accept(SocketChannel& target)
{
    if (!_bound)
        throw SocketException(0, "Socket is not bound yet", DruString("ServerSocketChannel::accept:isBound"));
    sockaddr_in peer{};
    int fd = doAccept(peer, target.acceptFlags());
    if (fd == -1)
        throw SocketException(SocketApiWrapper::lastError(), nullptr,
                              DruString("ServerSocketChannel::accept:isInvalidFd"));
    // Cleared before the new socket is attached, so a reused channel does not take the TLS path on
    // an earlier connection's handshake.
    target.setTlsEstablished(false);
    target.attachSocket(fd, peer);
}

}  // namespace Uvra
