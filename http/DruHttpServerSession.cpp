#include "DruHttpServerSession.h"

#include <algorithm>
#include <cstdint>

#include "CommonFacade.h"
#include "ServerFacade.h"
#include "SessionContext.h"

namespace Uvra {

DruHttpServerSession::DruHttpServerSession(CommonFacade* facade) : ServerSession(facade) {}

DruHttpServerSession::~DruHttpServerSession() = default;

void DruHttpServerSession::sendCompleted(int32_t, int32_t command, uint32_t bytes)
{
    facade()->packetSent(this, command, bytes);
}

DruHttpServerFacade::RequestDeadlines DruHttpServerSession::deadlines() const
{
    auto* http = dynamic_cast<DruHttpServerFacade*>(facade());
    return http ? http->requestDeadlines() : DruHttpServerFacade::RequestDeadlines();
}

void DruHttpServerSession::setDeadline(uint32_t ms)
{
    if (SessionContext* ctx = context()) ctx->setDeadline(ms);
}

void DruHttpServerSession::onAttached()
{
    _bodyTimed = false;
    if (mode() != MODE_PLAIN) {
        if (SessionContext* ctx = context()) {
            ctx->setDeadline(deadlines().handshakeMs);
            ctx->requestSslAccept();
        }
        return;
    }
    handshakeCompleted();
}

void DruHttpServerSession::onDetached() { _scan.clear(); }

void DruHttpServerSession::handshakeCompleted()
{
    setConnectionState(STATE_CONNECTED);
    static_cast<ServerFacade*>(facade())->sessionConnected(this);
    setDeadline(deadlines().headerMs);
    startReceive();
}

void DruHttpServerSession::startReceive()
{
    _scan.clear();
    Packet& packet = receivePacket();
    packet.setFramingType(PTYPE_RAW);
    packet.setPosition(0);
    packet.setLength(0);
    packet.setLimit(int32_t(packet.capacity()));
    setReceiveState(RS_BODY);
    postReceive();
}

void DruHttpServerSession::packetReceived(Packet& packet)
{
    const bool delivered = facade()->packetReceived(this, packet);
    // A refused request has its 400 queued and the connection closing: nothing more is read.
    if (_scan.refused) return;
    if (delivered) {
        // The request is whole: only the idle time-out is left while its reply is made.
        if (SessionContext* ctx = context()) ctx->clearDeadline();
        _bodyTimed = true;
        startReceive();
        return;
    }
    if (!_bodyTimed && _scan.headerLength >= 0) {
        // The header is whole: its body gets a bound of its own, from its announced size.
        _bodyTimed = true;
        const DruHttpServerFacade::RequestDeadlines bounds = deadlines();
        const uint64_t body = _scan.contentLength > 0 ? uint64_t(_scan.contentLength) : 0;
        setDeadline(uint32_t(std::min<uint64_t>(bounds.bodyMs + body * 1000 / bounds.bodyBytesPerSecond, UINT32_MAX / 4)));
    }
    if (packet.position() >= packet.capacity()) {
        if (packet.capacity() >= uint32_t(maxPacketSize())) {
            close(false, false);  // cannot happen: the analyser refuses such a request first
            return;
        }
        packet.expand();
    }
    packet.setLimit(int32_t(packet.capacity()));
    postReceive();
}

void DruHttpServerSession::processReceived() { packetReceived(receivePacket()); }

}  // namespace Uvra
