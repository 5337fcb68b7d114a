#include "VekBackEndServerFacade.h"

#include "SendQueueConfig.h"
#include "VekBackEndServerSession.h"

namespace Uvra {

VekBackEndServerFacade::VekBackEndServerFacade()
    : VekBackEndServerFacade(DEFAULT_SESSIONS, 0, DEFAULT_IDLE_TIMEOUT)
{
}

// The base keeps the dispatcher's address only; the member is built right after it.
VekBackEndServerFacade::VekBackEndServerFacade(int32_t sessions, int32_t workers, int32_t idleTimeout)
    : ServerFacade(sessions, &_dispatcher, idleTimeout),
      _dispatcher(sessions, 1, SendQueueConfig::deviceServerMain(), SendQueueConfig::deviceServerPriority(), workers,
                  "VEK BackEnd Server")
{
}

VekBackEndServerFacade::~VekBackEndServerFacade() { ServerFacade::stop(); }

ServerSession* VekBackEndServerFacade::createSession(ServerFacade*) { return new VekBackEndServerSession(this); }

void VekBackEndServerFacade::connected(int32_t) {}

void VekBackEndServerFacade::sessionDisconnected(int32_t, int32_t, uint64_t) {}

DruString VekBackEndServerFacade::publicKeyText() { return DruString(); }

DruString VekBackEndServerFacade::privateKeyText() { return DruString(); }

DruString VekBackEndServerFacade::serialNumberOfAuthKey(const DruString&) { return DruString(); }

DruString VekBackEndServerFacade::authKeyOfSerialNumber(const DruString&) { return DruString(); }

void VekBackEndServerFacade::deviceAuthenticated(int32_t) {}

void VekBackEndServerFacade::deviceRejected(int32_t) {}

void VekBackEndServerFacade::registerDevice(const DruString&, const DruString&, DruString&) {}

} // namespace Uvra
