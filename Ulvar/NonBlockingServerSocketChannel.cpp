/*
 * Opens a stream socket and hands out its descriptor only once it is non-blocking; if the switch
 * throws, the descriptor is closed first, so the -1 leaks nothing.
 */
#include "NonBlockingServerSocketChannel.h"

#include <unistd.h>

#include "SocketApiWrapper.h"
#include "SocketException.h"

namespace Uvra {

NonBlockingServerSocketChannel::NonBlockingServerSocketChannel() = default;

NonBlockingServerSocketChannel::~NonBlockingServerSocketChannel() = default;

int NonBlockingServerSocketChannel::createSocket()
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

}  // namespace Uvra
