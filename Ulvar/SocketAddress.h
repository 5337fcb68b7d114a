#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// An IPv4 address value: dotted text (or a host text that did not resolve), port in host order.
class SocketAddress : public DruObject {
public:
    SocketAddress();
    // A dotted address is taken as it is; otherwise, with resolve, the host is looked up (empty and
    // unresolved when that fails); otherwise the text is kept, unresolved.
    SocketAddress(const DruString& host, uint16_t port, bool resolve = false,
                  const DruString& extraText = DruString());
    explicit SocketAddress(const sockaddr_in& address);
    SocketAddress(const SocketAddress& other) = default;
    SocketAddress& operator=(const SocketAddress& other) = default;
    ~SocketAddress() override;

    // The host's own name and first usable IPv4 address, looked up once per process.
    // Throws SocketException "SocketAddress::localAddress" when the host name cannot be read.
    static const SocketAddress& localAddress();

    void setFrom(const sockaddr_in& address);
    void setLocal(uint16_t port);
    void clear();

    const DruString& hostName() const { return _hostName; }
    const DruString& address() const { return _address; }
    uint16_t port() const { return _port; }
    bool isResolved() const { return !_unresolved; }
    const DruString& extraText() const { return _extraText; }

    // "address : <address>, port : <port>"
    DruString toString() const override;
    DruObject* clone() const override { return new SocketAddress(*this); }
    // Key 1: the address text; key 2: the port.
    void writeToArchive(DruArchive& archive) override;
    void readFromArchive(DruArchive& archive) override;

private:
    DruString _hostName;
    DruString _address;
    uint16_t _port = 0;
    bool _unresolved = true;
    DruString _extraText;
};

}  // namespace Uvra
