#pragma once

#include <vector>

namespace Uvra {

class SessionContext;
class SocketChannel;

// The accepting side of a server: receives the listening context and every accepted channel.
// Called on the dispatcher's accept thread.
class Acceptor {
public:
    virtual ~Acceptor() = default;
    virtual void setListenContext(SessionContext* context) = 0;
    // The channel holds a freshly accepted connection; the acceptor attaches it or fails it.
    virtual void acceptCompleted(SocketChannel* accepted) = 0;
    // Closes the accepted connection (returning its channel to the pool) and re-arms accepting.
    virtual void acceptFailed(SocketChannel* accepted) = 0;
    // Called before every wait of the accept thread: the acceptor attaches or closes connections
    // it has held back, and adds to `watch` the sockets whose first bytes it waits for (the wait
    // ends when they come). True while it still holds some; the thread then looks again soon.
    virtual bool acceptHeld(std::vector<int>& watch)
    {
        (void)watch;
        return false;
    }
};

} // namespace Uvra
