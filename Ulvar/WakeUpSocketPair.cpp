/*
 * Carries a wake-up as one byte through a local stream socket pair: wake() writes it on this
 * channel and drain() reads it back from _connectingEnd. Both run under _pairMutex and share
 * _packet and _wakePending, so a second wake() before a drain() returns without writing. open()
 * has to come first, since wake() does nothing until _open is set.
 */
#include "WakeUpSocketPair.h"

#include <sys/socket.h>

#include "DruLockGuard.h"
#include "SocketApiWrapper.h"
#include "SocketException.h"

namespace Uvra {

WakeUpSocketPair::WakeUpSocketPair() = default;

WakeUpSocketPair::~WakeUpSocketPair() { close(); }

void WakeUpSocketPair::open()
{
    if (_open) return;
    SocketApiWrapper::initialize();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        throw SocketException(SocketApiWrapper::lastError(), nullptr, DruString("WakeUpSocketPair::open"));
    SocketChannel::close(false);
    _connectingEnd.close(false);
    adoptSocket(ends[0]);
    _connectingEnd.adoptSocket(ends[1]);
    DruLockGuard guard(_pairMutex);
    _packet.reset();
    _wakePending = false;
    _open = true;
}

void WakeUpSocketPair::wake()
{
    DruLockGuard guard(_pairMutex);
    if (_wakePending || !_open) return;
    _packet.reset();
    _packet.writeUint8('X');
    _packet.flipRaw();
    // A failed write leaves the flag clear, so the next wake() tries again instead of relying on a
    // byte that was not sent.
    if (write(_packet) != -1) _wakePending = true;
}

void WakeUpSocketPair::drain()
{
    DruLockGuard guard(_pairMutex);
    if (!_wakePending) return;
    _packet.reset();
    if (_connectingEnd.read(_packet) != -1) _wakePending = false;
}

void WakeUpSocketPair::close()
{
    if (!_open) return;
    _connectingEnd.close(false);
    SocketChannel::close(false);
    DruLockGuard guard(_pairMutex);
    _wakePending = false;
    _open = false;
}

bool WakeUpSocketPair::isWakePending()
{
    DruLockGuard guard(_pairMutex);
    return _wakePending;
}

}  // namespace Uvra
