/*
 * Base of an HTTP server: it creates the HTTP sessions, holds the request deadlines they read and
 * sends responses, while the event handlers are empty for a subclass to override. The deadlines
 * are atomics, so they can be changed while sessions read them; responses share one packet,
 * guarded by the send mutex.
 */
#include "DruHttpServerFacade.h"

#include <mutex>

#include "CommonSession.h"
#include "DruHttpResponse.h"
#include "DruHttpServerSession.h"
#include "SendQueueConfig.h"
#include "UnsupportedPacketTypeException.h"

namespace Uvra {

DruHttpServerFacade::DruHttpServerFacade(int32_t maxChannels, Dispatcher* dispatcher, int32_t idleTimeout)
    : ServerFacade(maxChannels, dispatcher, idleTimeout)
{
}

DruHttpServerFacade::~DruHttpServerFacade() = default;

void DruHttpServerFacade::sessionDisconnected(int32_t, int32_t, uint64_t) {}

void DruHttpServerFacade::received(int32_t, Packet&) {}

void DruHttpServerFacade::sent(int32_t, uint32_t, int32_t) {}

ServerSession* DruHttpServerFacade::createSession(ServerFacade* facade) { return new DruHttpServerSession(facade); }

void DruHttpServerFacade::connected(int32_t) {}

void DruHttpServerFacade::httpRequestReceived(int32_t, const uint8_t*, int32_t) {}

void DruHttpServerFacade::setRequestDeadlines(const RequestDeadlines& deadlines)
{
    _handshakeMs.store(deadlines.handshakeMs);
    _headerMs.store(deadlines.headerMs);
    _bodyMs.store(deadlines.bodyMs);
    // Kept at 1 or more because the session divides by this rate: at 65536, an announced body of
    // 655360 bytes earns 10000 ms on top of bodyMs.
    _bodyBytesPerSecond.store(deadlines.bodyBytesPerSecond > 0 ? deadlines.bodyBytesPerSecond : 1);
}

DruHttpServerFacade::RequestDeadlines DruHttpServerFacade::requestDeadlines() const
{
    return RequestDeadlines{_handshakeMs.load(), _headerMs.load(), _bodyMs.load(), _bodyBytesPerSecond.load()};
}

void DruHttpServerFacade::sendHttpResponse(int32_t handle, const DruHttpResponse& response, bool flag)
{
    CommonSession* session = sessionByHandle(handle);
    auto* analyzer = dynamic_cast<DruHttpPacketAnalyzer*>(session->packetAnalyzer());
    // Held from filling the shared packet until it is queued; otherwise another thread's response
    // could overwrite it in between.
    std::lock_guard<DruMutex> guard(sendMutex());
    // The cast gives null for a session whose analyser is not an HTTP one, which ends in the same
    // exception as a refused write.
    if (!analyzer || !analyzer->writeResponse(responsePacket(), response)) {
        throw UnsupportedPacketTypeException(DruString(u"DruHttpServerFacade::sendHttpResponse"));
    }
    sendPacket(handle, responsePacket(), SEND_QUEUE_MAIN, flag ? 1 : 0, true);
}

}  // namespace Uvra
