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

DruHttpServerFacade* DruHttpServerSession::httpFacade() const { return dynamic_cast<DruHttpServerFacade*>(facade()); }

DruHttpServerFacade::RequestDeadlines DruHttpServerSession::deadlines() const
{
    DruHttpServerFacade* http = httpFacade();
    return http ? http->requestDeadlines() : DruHttpServerFacade::RequestDeadlines();
}

void DruHttpServerSession::setDeadline(uint32_t ms)
{
    if (SessionContext* ctx = context()) ctx->setDeadline(ms);
}

void DruHttpServerSession::onAttached()
{
    _bodyTimed = false;
    _requestTaken = false;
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
    // What a large request took of the receive budget goes back once it has been delivered.
    if (packet.budgetCharge() > 0 || packet.capacity() > packet.initialCapacity()) packet.shrink();
    packet.setFramingType(PTYPE_RAW);
    packet.setPosition(0);
    packet.setLength(0);
    packet.setLimit(int32_t(packet.capacity()));
    setReceiveState(RS_BODY);
    postReceive();
}

void DruHttpServerSession::packetReceived(Packet& packet)
{
    if (_requestTaken) return startReceive();
    const bool delivered = facade()->packetReceived(this, packet);
    // A refused request has its 400 queued and the connection closing: nothing more is read.
    if (_scan.refused) return;
    if (delivered) {
        // The request is whole: only the idle time-out is left while its reply is made.
        if (SessionContext* ctx = context()) ctx->clearDeadline();
        _bodyTimed = true;
        if (DruHttpServerFacade* http = httpFacade()) _requestTaken = http->oneRequestPerConnection();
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
    // The buffer grows in the socket layer as bytes arrive, within the receive budget: to the whole
    // request once its header has announced it, else one step at a time.
    const uint64_t capacity = packet.capacity();
    uint64_t wanted = std::max<uint64_t>(capacity * 2, capacity + Packet::DEFAULT_CAPACITY);
    if (_scan.headerLength >= 0 && _scan.contentLength >= 0)
        wanted = uint64_t(_scan.headerLength) + uint64_t(_scan.contentLength);
    wanted = std::min<uint64_t>(wanted, uint64_t(maxPacketSize()));
    if (packet.position() >= wanted) {
        close(false, false);  // cannot happen: the analyser delivers or refuses such a request first
        return;
    }
    packet.setLimit(int32_t(std::max<uint64_t>(wanted, packet.capacity())));
    postReceive();
}

void DruHttpServerSession::processReceived() { packetReceived(receivePacket()); }

}  // namespace Uvra
