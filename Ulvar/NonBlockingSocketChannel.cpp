/*
 * Opens stream sockets in non-blocking mode and starts connects that need not finish within the
 * call; a failed creation is reported as -1, a failed connect as an exception.
 */
#include "NonBlockingSocketChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "SocketApiWrapper.h"
#include "SocketException.h"

namespace Uvra {

NonBlockingSocketChannel::NonBlockingSocketChannel() = default;

NonBlockingSocketChannel::~NonBlockingSocketChannel() = default;

int NonBlockingSocketChannel::createSocket()
{
    int fd = SocketApiWrapper::openStreamSocket();
    if (fd == -1) return -1;
    try {
        SocketApiWrapper::configureBlocking(fd, false);
    } catch (const SocketException&) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool NonBlockingSocketChannel::implConnect(const sockaddr_in& address)
{
    if (::connect(socket(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    // EINPROGRESS and EINTR both leave the attempt running in the kernel, so false tells the
    // caller to wait for the outcome.
    if (errno == EINPROGRESS || errno == EINTR || errno == EWOULDBLOCK) return false;
    throw SocketException(SocketApiWrapper::lastError(), nullptr);
}

int NonBlockingSocketChannel::acceptFlags() const { return SOCK_NONBLOCK; }

}  // namespace Uvra
