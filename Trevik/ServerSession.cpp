#include "ServerSession.h"

#include "CommonFacade.h"
#include "DruAssert.h"

namespace Uvra {

ServerSession::ServerSession(CommonFacade* facade) : CommonSession(facade, SERVER_MAX_PACKET_SIZE) {}

ServerSession::~ServerSession() = default;

void ServerSession::connectCompleted()
{
    DRUASSERT(false, DruString("server session must not implement connectCompleted"));
}

void ServerSession::connectionFailed()
{
    DRUASSERT(false, DruString("server session must not implement connectionFailed"));
}

void ServerSession::closeCompleted()
{
    setConnectionState(STATE_DISCONNECTED);
    // The reason is taken and cleared before the session is handed back: once freed, it may serve
    // the next connection before this returns, and what that one records must stay.
    facade()->sessionClosed(this, takeDisconnectReason());
}

void ServerSession::handshakeCompleted() { startReceive(); }

void ServerSession::handshakeFailed() { close(false, false); }

void ServerSession::onAttached() { startReceive(); }

void ServerSession::onDetached() {}

void ServerSession::packetReceived(Packet& packet)
{
    if (facade()->packetReceived(this, packet)) startReceive();
}

PacketAnalyzer* ServerSession::packetAnalyzer() { return facade()->packetAnalyzer(); }

} // namespace Uvra
