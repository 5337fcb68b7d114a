#pragma once

#include "DruString.h"
#include "DruWorkPool.h"
#include "IOCPDispatcher.h"
#include "Packet.h"
#include "ServerFacade.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Uvra {

class DruRSAKey;

// The device-protocol facade: the server side of the back-end port with its own dispatcher, the
// sessions that run the printer handshake, and the operations the handshake asks of the device
// server. Every device operation here has an empty default; the device server overrides them.
//
// The operations are called on the dispatcher's worker threads, synchronously inside a session's
// packet or send handling, with no framework lock held.
//
// Established sessions hand their packets to packetAnalyzer(), which calls the handler of each
// packet's message id and then the received hook.
class VekBackEndServerFacade : public ServerFacade {
public:
    static constexpr int32_t DEFAULT_SESSIONS = 7700;
    static constexpr int32_t DEFAULT_IDLE_TIMEOUT = 120000;
    // A printer's handshake (key exchange, then registration, or login and cipher) must finish
    // within this many ms of its connection, however it trickles; the connection closes otherwise.
    static constexpr uint32_t DEFAULT_HANDSHAKE_DEADLINE = 30000;

    // 7700 sessions, 120000 ms idle time-out, the default worker count.
    VekBackEndServerFacade();
    // A smaller server (tests, tools): sessions, worker threads (0: the default count) and idle
    // time-out in ms.
    VekBackEndServerFacade(int32_t sessions, int32_t workers, int32_t idleTimeout);
    // Stops the dispatcher before it is destroyed, so no thread calls a session afterwards. A
    // derived facade whose overrides use its own members stops it in its own destructor first.
    ~VekBackEndServerFacade() override;
    // Stops the key, database and schedule threads (a job running ends first, waiting ones are
    // dropped), then the dispatcher: no key step uses a session or its connection afterwards.
    // Key steps are not run on threads of their own again after a stop; they then run on the I/O
    // workers.
    void stop() override;

    ServerSession* createSession(ServerFacade* facade) override;
    // The one device-message analyzer, shared by every session of every device facade.
    PacketAnalyzer* packetAnalyzer() override;
    void connected(int32_t handle) override;
    void sessionDisconnected(int32_t handle, int32_t reason, uint64_t userValue) override;

    // For connections accepted from now on.
    void setHandshakeDeadline(uint32_t ms) { _handshakeDeadline.store(ms); }
    uint32_t handshakeDeadline() const { return _handshakeDeadline.load(); }

    // Runs a handshake step that decrypts with the server's private key on one of the facade's
    // key threads, so that an I/O worker never holds other printers' cheaper steps behind that
    // work. False when the step was not taken (the threads are stopped): the caller runs it.
    bool runKeyStep(std::function<void()> step) { return _keySteps.post(std::move(step)); }
    // Runs a registration, which stores the printer's row before its key is handed out, on the
    // facade's database thread, one job at a time in the order posted, so that no key thread or
    // I/O worker waits for the database. False when it was not taken (the thread is stopped, or
    // MAX_WAITING_DATABASE_JOBS wait already): the printer is then refused and registers again.
    static constexpr size_t MAX_WAITING_DATABASE_JOBS = 64;
    bool runDatabaseJob(std::function<void()> job) { return _databaseJobs.post(std::move(job)); }
    // Runs the database work of a printer's schedule message (3201, 3202, 3204) on the facade's
    // schedule thread, one job at a time in the order posted, so that one printer's messages keep
    // their order. A printer does not send a refused message again, so the bound is sized for a
    // whole fleet answering one schedule run or power-on round at once; each job holds a few keys
    // and a handle (a few hundred bytes), so a full queue stays within a few MiB. False when it
    // was not taken (the thread is stopped, or MAX_WAITING_SCHEDULE_JOBS wait already).
    static constexpr size_t MAX_WAITING_SCHEDULE_JOBS = 20000;
    bool runScheduleJob(std::function<void()> job) { return _scheduleJobs.post(std::move(job)); }

    // The server's RSA key pair: the public key's text as the key exchange sends it, and the
    // private key parsed once and shared by the sessions (each thread decrypts with a copy of
    // its own); null when its text held no key.
    struct ServerKeys {
        DruString publicKeyText;
        std::shared_ptr<const DruRSAKey> privateKey;
    };
    // Sets the pair from upper-case hex of PKCS#1 DER, parsing the private key here. Any thread,
    // any time: a handshake step uses the pair in force when it starts.
    void setKeyTexts(const DruString& publicKey, const DruString& privateKey);
    // The pair in force; never null (both empty until set). Any thread.
    std::shared_ptr<const ServerKeys> serverKeys() const { return _serverKeys.load(); }
    // Login lookups; empty text when no printer matches.
    virtual DruString serialNumberOfAuthKey(const DruString& authKey);
    virtual DruString authKeyOfSerialNumber(const DruString& serialNumber);
    // The login of the session on the channel was accepted / refused (or its cipher choice failed).
    virtual void deviceAuthenticated(int32_t channel);
    virtual void deviceRejected(int32_t channel);
    // Registers the printer; authKeyOut is left empty when the registration is refused. Called on
    // the database thread (runDatabaseJob); it may wait for the database.
    virtual void registerDevice(const DruString& serialNumber, const DruString& waitText, DruString& authKeyOut);

    // Handlers of an established session's packets, one per incoming message id (the packet
    // analyzer maps ids to them). They run on the worker thread that completed the receive, one
    // packet of a connection at a time; each reads its own body. An empty default ignores the
    // packet; an exception a handler lets out is caught by the analyzer.
    virtual void onReceive_JOD_RESPONSE_ALIVE_CHECK(int32_t handle);
    virtual void onReceive_JOD_RESPONSE_PRINTER_INFO(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RESPONSE_PRINTER_STATUS(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RESPONSE_STATISTIC(int32_t handle, Packet& packet);
    virtual void onReceive_TAVO_RESPONSE_BASE(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RESPONSE_NETWORK(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RESPONSE_BLUETOOTH(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RESPONSE_SERIAL(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RESPONSE_POWER(int32_t handle, Packet& packet);
    virtual void onReceive_TAVO_RESPONSE_TEMPLATE(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RESPONSE_SNMP(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RESPONSE_BATTERY_STATUS(int32_t handle, Packet& packet);
    virtual void onReceive_TAVO_RESPONSE_INFO_ALL(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RECEIVE_CONFIGURATION(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RECEIVE_LAN(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RECEIVE_WIRELESS_LAN(int32_t handle, Packet& packet);
    virtual void onReceive_TAVO_RECEIVE_TEMPLATE(int32_t handle, Packet& packet);
    virtual void onReceive_TAVO_RECEIVE_IMAGE(int32_t handle, Packet& packet);
    virtual void onReceive_TAVO_RECEIVE_FONT(int32_t handle, Packet& packet);
    virtual void onReceive_TAVO_RECEIVE_FIRMWARE(int32_t handle, Packet& packet);
    virtual void onReceive_POS_RECEIVE_NVIMAGE(int32_t handle, Packet& packet);
    virtual void onReceive_POS_RECEIVE_FONT(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RECEIVE_JSON(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RESPONSE_SCHEDULE_START(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RESPONSE_SCHEDULE_REGISTER(int32_t handle, Packet& packet);
    virtual void onReceive_JOD_RESPONSE_PRINTER_RESTART(int32_t handle, Packet& packet);
    virtual void onReceive_POS_RESPONSE_NVIMAGE(int32_t handle, Packet& packet);
    virtual void onReceive_POS_RESPONSE_HOX_PERIPHERAL(int32_t handle, Packet& packet);
    virtual void onReceive_POS_RESPONSE_HOX_SERIAL(int32_t handle, Packet& packet);
    virtual void onReceive_POS_RESPONSE_HOX_CUSTOM(int32_t handle, Packet& packet);
    virtual void onReceive_POS_RESPONSE_DIP_SWITCH(int32_t handle, Packet& packet);
    virtual void onReceive_POS_RESPONSE_PINFORMATION_ALL(int32_t handle, Packet& packet);
    // Ids of the other printer family or the other firmware kinds that share a handler.
    void onReceive_POS_RESPONSE_BASE(int32_t handle, Packet& packet) { onReceive_TAVO_RESPONSE_BASE(handle, packet); }
    void onReceive_POS_RECEIVE_FIRMWARE_KELM(int32_t handle, Packet& packet) { onReceive_TAVO_RECEIVE_FIRMWARE(handle, packet); }
    void onReceive_POS_RECEIVE_FIRMWARE_ZEMU(int32_t handle, Packet& packet) { onReceive_TAVO_RECEIVE_FIRMWARE(handle, packet); }
    void onReceive_JOD_RECEIVE_FIRMWARE(int32_t handle, Packet& packet) { onReceive_TAVO_RECEIVE_FIRMWARE(handle, packet); }
    void onReceive_POS_RESPONSE_PRINTER_INFO(int32_t handle, Packet& packet) { onReceive_JOD_RESPONSE_PRINTER_INFO(handle, packet); }
    void onReceive_POS_RESPONSE_PRINTER_STATUS(int32_t handle, Packet& packet) { onReceive_JOD_RESPONSE_PRINTER_STATUS(handle, packet); }
    void onReceive_POS_RESPONSE_STATISTIC(int32_t handle, Packet& packet) { onReceive_JOD_RESPONSE_STATISTIC(handle, packet); }
    void onReceive_POS_RESPONSE_NETWORK(int32_t handle, Packet& packet) { onReceive_JOD_RESPONSE_NETWORK(handle, packet); }
    void onReceive_POS_RESPONSE_BLUETOOTH(int32_t handle, Packet& packet) { onReceive_JOD_RESPONSE_BLUETOOTH(handle, packet); }
    void onReceive_POS_RESPONSE_SERIAL(int32_t handle, Packet& packet) { onReceive_JOD_RESPONSE_SERIAL(handle, packet); }
    void onReceive_POS_RESPONSE_POWER(int32_t handle, Packet& packet) { onReceive_JOD_RESPONSE_POWER(handle, packet); }
    void onReceive_POS_RESPONSE_SNMP(int32_t handle, Packet& packet) { onReceive_JOD_RESPONSE_SNMP(handle, packet); }
    void onReceive_POS_RESPONSE_BATTERY_STATUS(int32_t handle, Packet& packet) { onReceive_JOD_RESPONSE_BATTERY_STATUS(handle, packet); }

    IOCPDispatcher& iocpDispatcher() { return _dispatcher; }

private:
    IOCPDispatcher _dispatcher;
    std::atomic<uint32_t> _handshakeDeadline{DEFAULT_HANDSHAKE_DEADLINE};
    std::atomic<std::shared_ptr<const ServerKeys>> _serverKeys{std::make_shared<const ServerKeys>()};
    // At most one step per session waits at once, so the bound is never reached.
    DruWorkPool _keySteps;
    DruWorkPool _databaseJobs;
    DruWorkPool _scheduleJobs;
};

} // namespace Uvra
