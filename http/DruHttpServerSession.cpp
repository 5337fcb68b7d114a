#include "DruHttpServerSession.h"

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

void DruHttpServerSession::onAttached()
{
    if (mode() != MODE_PLAIN) {
        if (SessionContext* ctx = context()) ctx->requestSslAccept();
        return;
    }
    handshakeCompleted();
}

void DruHttpServerSession::onDetached() { _scan.clear(); }

void DruHttpServerSession::handshakeCompleted()
{
    setConnectionState(STATE_CONNECTED);
    static_cast<ServerFacade*>(facade())->sessionConnected(this);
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
        startReceive();
        return;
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
