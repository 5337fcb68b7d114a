/*
 * Holds one socket descriptor in an atomic, next to the options meant for it. Setters store a
 * value first and then apply it if a socket is open, so open can replay the stored values through
 * applyOptions. Closing swaps -1 into the descriptor before releasing it, under the channel's
 * mutex except in the destructor.
 */
#include "NetworkChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include "DruLockGuard.h"
#include "SocketApiWrapper.h"
#include "SocketException.h"

namespace Uvra {

NetworkChannel::NetworkChannel() = default;

// Closes directly because the derived part is already gone, so resetState could not be called
// here.
NetworkChannel::~NetworkChannel()
{
    int fd = _socket.exchange(-1);
    if (fd != -1) ::close(fd);
}

void NetworkChannel::open()
{
    close(false);
    int fd = createSocket();
    if (fd == -1)
        throw SocketException(SocketApiWrapper::lastError(), nullptr, DruString("NetworkChannel::open:isInvalidFd"));
    // Stored before the options are applied, so if one throws, the channel still owns the
    // descriptor.
    _socket = fd;
    applyOptions(true);
}

void NetworkChannel::applyOptions(bool buffers)
{
    int fd = _socket;
    if (_priority >= 0) setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &_priority, sizeof _priority);
    if (_dscp >= 0) SocketApiWrapper::setDscp(fd, _dscp);
    if (buffers || !_nagle) SocketApiWrapper::setNagleAlgorithm(fd, _nagle ? 1 : 0);
    if (!buffers) return;
    if (_recvBufSize != 0) SocketApiWrapper::setRecvBufSize(fd, _recvBufSize);
    if (_sendBufSize != 0) SocketApiWrapper::setSendBufSize(fd, _sendBufSize);
}

void NetworkChannel::closeSocketQuietly(bool abortive)
{
    // The exchange hands the descriptor to one caller; another gets -1 and returns.
    int fd = _socket.exchange(-1);
    if (fd == -1) return;
    try {
        SocketApiWrapper::setLinger(fd, abortive, 0);
    } catch (const SocketException&) {
    }
    try {
        SocketApiWrapper::closeSocket(fd);
    } catch (const SocketException&) {
    }
}

void NetworkChannel::close(bool abortive)
{
    // Raised before waiting for the mutex, so a thread holding it can already see the close
    // coming.
    _closing = true;
    {
        DruLockGuard guard(_mutex);
        if (isOpen()) {
            closeSocketQuietly(abortive);
            resetState();
        }
    }
    _closing = false;
}

void NetworkChannel::closeAndRenew(bool abortive)
{
    _closing = true;
    {
        DruLockGuard guard(_mutex);
        if (isOpen()) {
            closeSocketQuietly(abortive);
            // resetState is left to the owner's later close, which finds this fresh socket open.
            _socket = createSocket();
        }
    }
    _closing = false;
}

bool NetworkChannel::setPriority(int32_t priority)
{
    // Linux reserves priorities above 6 for privileged processes.
    if (priority < 0 || priority > 6) return false;
    _priority = priority;
    if (!isOpen()) return true;
    return setsockopt(_socket, SOL_SOCKET, SO_PRIORITY, &_priority, sizeof _priority) == 0;
}

namespace {
// Runs one option call on an open socket; a refusal becomes false.
template <class F>
bool applied(bool open, F call)
{
    // With no socket, storing the value was enough.
    if (!open) return true;
    try {
        call();
        return true;
    } catch (const SocketException&) {
        return false;
    }
}
}  // namespace

bool NetworkChannel::setDscp(int32_t dscp)
{
    if (dscp < 0 || dscp > 63) return false;
    _dscp = dscp;
    return applied(isOpen(), [&] { SocketApiWrapper::setDscp(_socket, dscp); });
}

bool NetworkChannel::setNagle(bool on)
{
    _nagle = on;
    return applied(isOpen(), [&] { SocketApiWrapper::setNagleAlgorithm(_socket, on ? 1 : 0); });
}

bool NetworkChannel::setRecvBufSize(uint32_t bytes)
{
    // A stored 0 makes the next open skip this option.
    _recvBufSize = bytes;
    return applied(isOpen(), [&] { SocketApiWrapper::setRecvBufSize(_socket, bytes); });
}

bool NetworkChannel::setSendBufSize(uint32_t bytes)
{
    _sendBufSize = bytes;
    return applied(isOpen(), [&] { SocketApiWrapper::setSendBufSize(_socket, bytes); });
}

}  // namespace Uvra
