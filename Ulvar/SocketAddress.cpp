/*
 * Builds and converts IPv4 address values between text, sockaddr_in and the archive form, with the
 * port held in host order throughout. Text goes through inet_pton first and is looked up by name
 * only when the caller asks for it, so dotted input costs no lookup. The host's own address is
 * found once under a lock and then copied by setLocal.
 */
#include "SocketAddress.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "DruArchive.h"
#include "DruSystem.h"
#include "SocketApiWrapper.h"
#include "SocketException.h"

namespace Uvra {

SocketAddress::SocketAddress() = default;

SocketAddress::SocketAddress(const DruString& host, uint16_t port, bool resolve, const DruString& extraText)
    : _port(port), _extraText(extraText)
{
    std::string text = host.toUtf8();
    in_addr parsed{};
    if (!text.empty() && inet_pton(AF_INET, text.c_str(), &parsed) == 1) {
        _address = host;
        _unresolved = false;
    } else if (resolve && !text.empty()) {
        std::string resolved;
        // A lookup can succeed and still leave the text empty, when its list holds no IPv4 entry;
        // both are checked before the address counts as resolved.
        if (SocketApiWrapper::resolveHost(text.c_str(), resolved) && !resolved.empty()) {
            _address = DruString(resolved);
            _unresolved = false;
        }
    } else {
        _address = host;
    }
}

SocketAddress::SocketAddress(const sockaddr_in& address) { setFrom(address); }

SocketAddress::~SocketAddress() = default;

void SocketAddress::setFrom(const sockaddr_in& address)
{
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
    _address = DruString(dotted);
    _port = ntohs(address.sin_port);
    // No reverse lookup is made here, so the name is a fixed placeholder; the extra text keeps its
    // earlier value.
    _hostName = DruString("Unknown");
    _unresolved = false;
}

namespace {
std::mutex localLock;
SocketAddress* localCache = nullptr;  // guarded by localLock; filled once, lives for the process
}  // namespace

const SocketAddress& SocketAddress::localAddress()
{
    std::lock_guard<std::mutex> guard(localLock);
    if (localCache) return *localCache;
    // One byte more than gethostname may fill: the zeroed last byte ends the name even when it was
    // cut at 50 characters.
    char name[51] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        throw SocketException(SocketApiWrapper::lastError(), nullptr, DruString("SocketAddress::localAddress"));
    auto* local = new SocketAddress();
    local->_hostName = DruString(name);
    DruString address;
    if (DruSystem::localAddress(address)) local->_address = address;
    local->_unresolved = false;
    // Published only once it is complete. A throw above leaves the cache null, so the next call
    // tries again.
    localCache = local;
    return *localCache;
}

void SocketAddress::setLocal(uint16_t port)
{
    const SocketAddress& local = localAddress();
    _address = local._address;
    _hostName = local._hostName;
    _port = port;
    _unresolved = false;
}

void SocketAddress::clear()
{
    _hostName = DruString();
    _address = DruString();
    _extraText = DruString();
    _port = 0;
    _unresolved = true;
}

DruString SocketAddress::toString() const
{
    return DruString::withFormat(u"address : %@, port : %d", _address, int(_port));
}

void SocketAddress::writeToArchive(DruArchive& archive)
{
    archive.writeObject(1, _address);
    archive.writeUInt16(2, _port);
}

void SocketAddress::readFromArchive(DruArchive& archive)
{
    archive.readObject(1, _address);
    archive.readUInt16(2, _port);
}

}  // namespace Uvra
