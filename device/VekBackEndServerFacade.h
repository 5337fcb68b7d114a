#pragma once

#include "DruString.h"
#include "IOCPDispatcher.h"
#include "ServerFacade.h"

#include <cstdint>

namespace Uvra {

// The device-protocol facade: the server side of the back-end port with its own dispatcher, the
// sessions that run the printer handshake, and the operations the handshake asks of the device
// server. Every device operation here has an empty default; the device server overrides them.
//
// The operations are called on the dispatcher's worker threads, synchronously inside a session's
// packet or send handling, with no framework lock held.
//
// Established sessions hand their packets to packetAnalyzer(); until the device message table
// overrides it here, that is the framework's default analyzer (the facade's received hook).
class VekBackEndServerFacade : public ServerFacade {
public:
    static constexpr int32_t DEFAULT_SESSIONS = 7700;
    static constexpr int32_t DEFAULT_IDLE_TIMEOUT = 120000;

    // 7700 sessions, 120000 ms idle time-out, the default worker count.
    VekBackEndServerFacade();
    // A smaller server (tests, tools): sessions, worker threads (0: the default count) and idle
    // time-out in ms.
    VekBackEndServerFacade(int32_t sessions, int32_t workers, int32_t idleTimeout);
    // Stops the dispatcher before it is destroyed, so no thread calls a session afterwards. A
    // derived facade whose overrides use its own members stops it in its own destructor first.
    ~VekBackEndServerFacade() override;

    ServerSession* createSession(ServerFacade* facade) override;
    void connected(int32_t handle) override;
    void sessionDisconnected(int32_t handle, int32_t reason, uint64_t userValue) override;

    // The server's RSA key pair as upper-case hex of PKCS#1 DER.
    virtual DruString publicKeyText();
    virtual DruString privateKeyText();
    // Login lookups; empty text when no printer matches.
    virtual DruString serialNumberOfAuthKey(const DruString& authKey);
    virtual DruString authKeyOfSerialNumber(const DruString& serialNumber);
    // The login of the session on the channel was accepted / refused (or its cipher choice failed).
    virtual void deviceAuthenticated(int32_t channel);
    virtual void deviceRejected(int32_t channel);
    // Registers the printer; authKeyOut is left empty when the registration is refused.
    virtual void registerDevice(const DruString& serialNumber, const DruString& waitText, DruString& authKeyOut);

    IOCPDispatcher& iocpDispatcher() { return _dispatcher; }

private:
    IOCPDispatcher _dispatcher;
};

} // namespace Uvra
