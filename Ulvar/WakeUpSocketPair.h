#pragma once

#include "DruMutex.h"
#include "Packet.h"
#include "SocketChannel.h"

namespace Uvra {

// Wakes a thread that waits for a socket to become readable. The two ends are a connected
// socket pair that no remote host can join. This channel is the writing end; readSocket() is the
// end the waiting thread watches. At most one wake byte is in flight however often wake is called.
class WakeUpSocketPair : public SocketChannel {
public:
    WakeUpSocketPair();
    ~WakeUpSocketPair() override;

    // Makes the pair (nothing when open). Throws SocketException when the system refuses.
    void open() override;
    // Writes one byte unless one is pending already.
    void wake();
    // Takes the pending byte; the next wake writes again.
    void drain();
    using SocketChannel::close;
    // Closes both ends.
    void close();

    int readSocket() const { return _connectingEnd.socket(); }
    bool isPairOpen() const { return _open; }
    bool isWakePending();

private:
    SocketChannel _connectingEnd;
    Packet _packet{true, Packet::DEFAULT_CAPACITY};
    DruMutex _pairMutex{true};
    bool _wakePending = false;  // guarded by _pairMutex
    bool _open = false;
};

}  // namespace Uvra
