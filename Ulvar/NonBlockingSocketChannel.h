#pragma once

#include "SocketChannel.h"

namespace Uvra {

// A stream channel whose sockets never block: the kind a dispatcher pools.
class NonBlockingSocketChannel : public SocketChannel {
public:
    NonBlockingSocketChannel();
    ~NonBlockingSocketChannel() override;

    // A stream socket switched to non-blocking, or -1 (the socket is closed when the switch fails).
    int createSocket() override;
    // True when connected at once, false while the connect is in progress; other failures throw
    // SocketException (message "SocketException").
    bool implConnect(const sockaddr_in& address) override;
    // Accepted sockets are made non-blocking by accept itself.
    int acceptFlags() const override;
};

}  // namespace Uvra
