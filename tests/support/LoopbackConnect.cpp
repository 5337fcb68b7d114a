/*
 * Makes one client socket in a fixed order: time-outs first, so that they already bound the
 * connect, then the source address, then the connect. A failure after the socket exists closes it,
 * so the caller owns a descriptor only when the result is not -1.
 */
#include "LoopbackConnect.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Uvra::test {

int connectLoopback(int port, uint32_t from, int socketFlags, int timeoutSeconds)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0);
    if (fd < 0) return -1;
    if (timeoutSeconds > 0) {
        timeval timeout{timeoutSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    // The source port stays 0, so the system still picks a free one.
    if (from != INADDR_LOOPBACK) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(from);
        if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With EINPROGRESS the outcome is still open: the caller waits until the socket is writable
    // and then reads SO_ERROR.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        !((socketFlags & SOCK_NONBLOCK) && errno == EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace Uvra::test
