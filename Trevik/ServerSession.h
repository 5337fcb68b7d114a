#pragma once

#include "CommonSession.h"

namespace Uvra {

// A session on the accepting side: receives raw bytes once bound (derived sessions receive their
// own framing), hands packets to its facade and reports its end to it.
class ServerSession : public CommonSession {
public:
    explicit ServerSession(CommonFacade* facade);
    ~ServerSession() override;

    // Never called on the accepting side: fatal.
    void connectCompleted() override;
    void connectionFailed() override;
    void closeCompleted() override;
    void handshakeCompleted() override;
    void handshakeFailed() override;
    void onAttached() override;
    void onDetached() override;
    void packetReceived(Packet& packet) override;
    PacketAnalyzer* packetAnalyzer() override;
};

} // namespace Uvra
