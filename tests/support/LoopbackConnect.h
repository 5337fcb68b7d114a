#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace Uvra::test {

// Opens a TCP connection to 127.0.0.1:port from the loopback address `from` (any 127.x.y.z, so
// that one test can stand for many hosts). socketFlags may add SOCK_NONBLOCK: a connect still in
// progress then counts as made. timeoutSeconds > 0 sets the receive and send time-outs.
// Returns the socket, or -1 when it could not be made or connected.
int connectLoopback(int port, uint32_t from = INADDR_LOOPBACK, int socketFlags = 0, int timeoutSeconds = 0);

} // namespace Uvra::test
