/*
 * Carries one TCP connection from connect or accept through byte transfer to reset. The socket
 * comes in through connect, or through attachSocket for an accepted one; read and write then move
 * bytes between it and a Packet by way of the virtual readBytes and writeBytes. Both addresses are
 * cached and asked of the system when missing. The TLS object is only stored and released here:
 * SslApiWrapper drives it under the channel's mutex, and the plain read and write bypass it.
 */
#include "SocketChannel.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "DruLockGuard.h"
#include "Packet.h"
#include "SocketApiWrapper.h"
#include "SocketException.h"
#include "SslApiWrapper.h"

namespace Uvra {

SocketChannel::SocketChannel() = default;

SocketChannel::~SocketChannel() { close(false); }

int SocketChannel::createSocket() { return SocketApiWrapper::openStreamSocket(); }

void SocketChannel::resetState()
{
    // Must run while the socket is still open, because the close notification is written through
    // it. The call also sets _tls to null.
    if (_tls) SslApiWrapper::shutdownAndFree(_tls);
    _connected = false;
    _peerAddress.clear();
    _peerHost.store(0, std::memory_order_relaxed);
    _localAddress.clear();
}

bool SocketChannel::implConnect(const sockaddr_in& address)
{
    int rc;
    do {
        // Only an interrupted call is repeated. On a non-blocking socket EINPROGRESS takes the
        // throwing path too, so connect reports false while the attempt goes on.
        rc = ::connect(socket(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        throw SocketException(SocketApiWrapper::lastError(), nullptr, DruString("SocketChannel::implConnect"));
    return true;
}

int SocketChannel::readBytes(void* bytes, uint32_t length)
{
    // A result of 0 means the peer has ended its side, and it is passed on as 0, distinct from -1.
    ssize_t n = ::recv(socket(), bytes, length, 0);
    return n < 0 ? -1 : int(n);
}

int SocketChannel::writeBytes(const void* bytes, uint32_t length)
{
    // MSG_NOSIGNAL turns a write to a closed peer into -1 with EPIPE instead of a SIGPIPE. The
    // count may be less than length.
    ssize_t n = ::send(socket(), bytes, length, MSG_NOSIGNAL);
    return n < 0 ? -1 : int(n);
}

// Sets both addresses or neither: a failed query clears the pair.
void SocketChannel::fillAddresses(const sockaddr_in& peer)
{
    try {
        sockaddr_in local{};
        SocketApiWrapper::getSocketName(socket(), local);
        _localAddress.setFrom(local);
        _peerAddress.setFrom(peer);
    } catch (const SocketException&) {
        _localAddress.clear();
        _peerAddress.clear();
    }
}

void SocketChannel::attachSocket(int socket, const sockaddr_in& peer)
{
    // The socket has to be adopted first, since the options are applied to the socket the channel
    // holds.
    adoptSocket(socket);
    applyOptions(false);
    // The local address is asked of the system when it is first wanted.
    _localAddress.clear();
    _peerAddress.setFrom(peer);
    _peerHost.store(ntohl(peer.sin_addr.s_addr), std::memory_order_relaxed);
}

bool SocketChannel::connect(const SocketAddress& address)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(address.port());
    std::string text = address.address().toUtf8();
    if (inet_pton(AF_INET, text.c_str(), &target.sin_addr) != 1) target.sin_addr.s_addr = INADDR_NONE;
    try {
        _connected = implConnect(target);
    } catch (const SocketException&) {
        _connected = false;
    }
    if (_connected) {
        fillAddresses(target);
        // Keeps the caller's own address object, even when fillAddresses has just cleared the
        // pair.
        _peerAddress = address;
    }
    _tlsEstablished = false;
    return _connected;
}

namespace {
// Bytes between the packet's position and its limit that lie inside its buffer.
uint32_t span(const Packet& packet)
{
    // Guards the unsigned subtraction: a position at or past the capacity gives 0. With capacity
    // 100, position 40 and 80 bytes remaining, 60 lie inside the buffer, so span returns 60.
    uint32_t inBuffer = packet.capacity() > packet.position() ? packet.capacity() - packet.position() : 0;
    return std::min(packet.remains(), inBuffer);
}
}  // namespace

int SocketChannel::read(Packet& packet)
{
    int n = readBytes(packet.buffer() + packet.position(), span(packet));
    if (n != -1) packet.advance(uint32_t(n));
    return n;
}

int SocketChannel::write(Packet& packet)
{
    int n = writeBytes(packet.buffer() + packet.position(), span(packet));
    if (n != -1) packet.setPosition(packet.position() + uint32_t(n));
    return n;
}

const SocketAddress& SocketChannel::localAddress()
{
    DruLockGuard guard(mutex());
    if (_localAddress.isResolved()) return _localAddress;
    try {
        sockaddr_in local{};
        SocketApiWrapper::getSocketName(socket(), local);
        _localAddress.setFrom(local);
    } catch (const SocketException&) {
        _localAddress.clear();
    }
    return _localAddress;
}

// Takes no lock itself; SslApiWrapper::channelHandshakeStep calls it with the channel's mutex
// already held.
const SocketAddress& SocketChannel::peerAddress()
{
    if (_peerAddress.isResolved()) return _peerAddress;
    try {
        sockaddr_in peer{};
        SocketApiWrapper::getPeerName(socket(), peer);
        _peerAddress.setFrom(peer);
    } catch (const SocketException&) {
        _peerAddress.clear();
    }
    return _peerAddress;
}

}  // namespace Uvra
