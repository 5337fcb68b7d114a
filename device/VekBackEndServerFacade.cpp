/*
 * Builds and shuts down the server side of the device port, and gives each device operation a
 * do-nothing default that a derived server overrides. A new connection gets a session from
 * createSession. Its handshake takes the key pair from serverKeys(), and the work that would hold
 * up an I/O worker goes to the key and database pools. Once established, its packets pass through
 * the one shared analyzer to the onReceive_ handlers. The pools and the dispatcher run threads
 * that may use sessions, so stop() has to end them all before any member is destroyed.
 */
#include "VekBackEndServerFacade.h"

#include "DruRSAKeyManager.h"
#include "SendQueueConfig.h"
#include "VekBackEndServerPacketAnalyzer.h"
#include "VekBackEndServerSession.h"

namespace Uvra {

VekBackEndServerFacade::VekBackEndServerFacade()
    : VekBackEndServerFacade(DEFAULT_SESSIONS, 0, DEFAULT_IDLE_TIMEOUT)
{
}

// The base keeps the dispatcher's address only; the member is built right after it.
VekBackEndServerFacade::VekBackEndServerFacade(int32_t sessions, int32_t workers, int32_t idleTimeout)
    : ServerFacade(sessions, &_dispatcher, idleTimeout),
      // A few channels more than sessions: room for the connections the facade holds back while full.
      _dispatcher(sessions + kSpareChannels, 1, SendQueueConfig::deviceServerMain(),
                  SendQueueConfig::deviceServerPriority(), workers, "VEK BackEnd Server"),
      // As many key threads as workers: private-key work keeps the parallelism it had on them.
      _keySteps("VekKeySteps", static_cast<unsigned>(_dispatcher.workerCount()), static_cast<size_t>(sessions) + 1),
      _databaseJobs("VekDeviceDbJobs", 1, MAX_WAITING_DATABASE_JOBS),
      _scheduleJobs("VekScheduleJobs", 1, MAX_WAITING_SCHEDULE_JOBS)
{
    // The pools start only in the body, when every member exists. _keySteps takes its thread count
    // from _dispatcher.workerCount(), so _dispatcher must stay declared ahead of the pools; with
    // 7700 sessions its queue bound is 7701.
    _keySteps.start();
    _databaseJobs.start();
    _scheduleJobs.start();
}

// The stop cannot be left to the base destructor: that runs after _dispatcher is destroyed, while
// the base still holds its address. A derived facade that stopped itself arrives here a second
// time, so stop() must bear being repeated.
VekBackEndServerFacade::~VekBackEndServerFacade() { VekBackEndServerFacade::stop(); }

void VekBackEndServerFacade::stop()
{
    // The pools end while the dispatcher still exists, because a job that is finishing may still
    // use a session or its connection. From here on runKeyStep returns false and callers run the
    // step themselves.
    _keySteps.stop();
    _databaseJobs.stop();
    _scheduleJobs.stop();
    ServerFacade::stop();
}

ServerSession* VekBackEndServerFacade::createSession(ServerFacade*) { return new VekBackEndServerSession(this); }

void VekBackEndServerFacade::connected(int32_t) {}

void VekBackEndServerFacade::sessionDisconnected(int32_t, int32_t, uint64_t) {}

void VekBackEndServerFacade::setKeyTexts(const DruString& publicKey, const DruString& privateKey)
{
    // The private key is parsed before the store, so a reader gets the old pair or the new one,
    // never a mix, and a throwing parse leaves the old pair in force. A handshake that already
    // loaded the old pair keeps it alive through its shared_ptr.
    _serverKeys.store(std::make_shared<const ServerKeys>(
        ServerKeys{publicKey, DruRSAKeyManager::loadSharedPrivateKey(privateKey)}));
}

DruString VekBackEndServerFacade::serialNumberOfAuthKey(const DruString&) { return DruString(); }

DruString VekBackEndServerFacade::authKeyOfSerialNumber(const DruString&) { return DruString(); }

void VekBackEndServerFacade::deviceAuthenticated(int32_t) {}

void VekBackEndServerFacade::deviceRejected(int32_t) {}

// Leaves authKeyOut untouched, which a caller passing an empty text reads as a refusal.
void VekBackEndServerFacade::registerDevice(const DruString&, const DruString&, DruString&) {}

PacketAnalyzer* VekBackEndServerFacade::packetAnalyzer()
{
    // Built on the first call, which C++ makes thread-safe, and shared by all facades in the
    // process, so callers must not delete it.
    static VekBackEndServerPacketAnalyzer analyzer;
    return &analyzer;
}

void VekBackEndServerFacade::onReceive_JOD_RESPONSE_ALIVE_CHECK(int32_t) {}
void VekBackEndServerFacade::onReceive_JOD_RESPONSE_PRINTER_INFO(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RESPONSE_PRINTER_STATUS(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RESPONSE_STATISTIC(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_TAVO_RESPONSE_BASE(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RESPONSE_NETWORK(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RESPONSE_BLUETOOTH(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RESPONSE_SERIAL(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RESPONSE_POWER(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_TAVO_RESPONSE_TEMPLATE(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RESPONSE_SNMP(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RESPONSE_BATTERY_STATUS(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_TAVO_RESPONSE_INFO_ALL(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RECEIVE_CONFIGURATION(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RECEIVE_LAN(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RECEIVE_WIRELESS_LAN(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_TAVO_RECEIVE_TEMPLATE(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_TAVO_RECEIVE_IMAGE(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_TAVO_RECEIVE_FONT(int32_t, Packet&) {}
// Also receives the KELM, ZEMU and JOD firmware messages through the header's forwards, so one
// override serves four kinds.
void VekBackEndServerFacade::onReceive_TAVO_RECEIVE_FIRMWARE(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_POS_RECEIVE_NVIMAGE(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_POS_RECEIVE_FONT(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RECEIVE_JSON(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RESPONSE_SCHEDULE_START(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RESPONSE_SCHEDULE_REGISTER(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_JOD_RESPONSE_PRINTER_RESTART(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_POS_RESPONSE_NVIMAGE(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_POS_RESPONSE_HOX_PERIPHERAL(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_POS_RESPONSE_HOX_SERIAL(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_POS_RESPONSE_HOX_CUSTOM(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_POS_RESPONSE_DIP_SWITCH(int32_t, Packet&) {}
void VekBackEndServerFacade::onReceive_POS_RESPONSE_PINFORMATION_ALL(int32_t, Packet&) {}

} // namespace Uvra
