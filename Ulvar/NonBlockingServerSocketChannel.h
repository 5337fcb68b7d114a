#pragma once

#include "ServerSocketChannel.h"

namespace Uvra {

// A listening channel whose socket never blocks (accept returns -1 when nothing waits).
class NonBlockingServerSocketChannel : public ServerSocketChannel {
public:
    NonBlockingServerSocketChannel();
    ~NonBlockingServerSocketChannel() override;

    int createSocket() override;
};

}  // namespace Uvra
