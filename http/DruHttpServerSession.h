#pragma once

#include "DruHttpPacketAnalyzer.h"
#include "DruHttpServerFacade.h"
#include "ServerSession.h"

namespace Uvra {

// One HTTP connection: after the TLS handshake (any session mode but 0) it receives raw bytes into
// its receive packet from offset 0, appending until the analyser has a whole request, then starts
// over for the next one (a facade that takes one request per connection has the rest dropped).
// Requests are bounded by the session's maximum packet size (0xA00000), and in time by the
// facade's request deadlines (the handshake, then the first request's header, then its body).
//
// The scan state and the receive packet are touched only by the completion of the one
// outstanding receive (and by startReceive before it is posted).
class DruHttpServerSession : public ServerSession {
public:
    explicit DruHttpServerSession(CommonFacade* facade);
    ~DruHttpServerSession() override;

    void sendCompleted(int32_t queueClass, int32_t command, uint32_t bytes) override;
    void handshakeCompleted() override;
    void onAttached() override;
    void onDetached() override;
    void packetReceived(Packet& packet) override;
    void startReceive() override;
    // Runs the analysis of the bytes held so far again.
    virtual void processReceived();

    DruHttpScanState& scanState() { return _scan; }

private:
    // The facade as an HTTP facade, or null.
    DruHttpServerFacade* httpFacade() const;
    // The facade's deadlines, or the defaults when the facade is not an HTTP facade.
    DruHttpServerFacade::RequestDeadlines deadlines() const;
    void setDeadline(uint32_t ms);

    DruHttpScanState _scan;
    bool _bodyTimed = false;  // the body's deadline is set for the request being received
    bool _requestTaken = false;  // the connection's one request has been delivered: the rest is dropped
};

}  // namespace Uvra
