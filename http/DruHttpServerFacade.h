#pragma once

#include <atomic>
#include <cstdint>

#include "DruHttpPacketAnalyzer.h"
#include "ServerFacade.h"

namespace Uvra {

class DruHttpResponse;

// A server facade that speaks HTTP: its sessions are DruHttpServerSessions and its analyser hands
// every whole request to httpRequestReceived. Replies go out through sendHttpResponse.
class DruHttpServerFacade : public ServerFacade {
public:
    DruHttpServerFacade(int32_t maxChannels, Dispatcher* dispatcher, int32_t idleTimeout);
    ~DruHttpServerFacade() override;

    PacketAnalyzer* packetAnalyzer() override { return &_analyzer; }
    void sessionDisconnected(int32_t handle, int32_t reason, uint64_t userValue) override;
    void received(int32_t handle, Packet& packet) override;
    void sent(int32_t handle, uint32_t room, int32_t command) override;
    ServerSession* createSession(ServerFacade* facade) override;
    void connected(int32_t handle) override;

    // Called on an I/O thread once per whole request with every byte received for it. The bytes
    // are valid only during the call: an override parses or copies what it needs before it
    // returns. An exception from it is answered with 400 and the connection closed. Empty here.
    virtual void httpRequestReceived(int32_t handle, const uint8_t* bytes, int32_t length);

    // Writes the response into the shared response packet under the send mutex and queues it on
    // the handle's connection (command 1 when flag is set, else 0). InvalidHandleException,
    // QueueOverflowException and UnsupportedPacketTypeException reach the caller.
    void sendHttpResponse(int32_t handle, const DruHttpResponse& response, bool flag);

    // Whether a connection carries one request only: what follows a whole request on its
    // connection is read and dropped, never parsed nor handed on. False here.
    virtual bool oneRequestPerConnection() const { return false; }

    // Deadlines of a connection that trickling cannot extend: the TLS handshake must finish
    // within handshakeMs of the connection, the request's header block must be whole within
    // headerMs of the handshake's end, and the body within bodyMs of the header's end plus a
    // second for every bodyBytesPerSecond bytes the header announces. A connection past its
    // deadline is closed; once its request is whole only the idle time-out applies.
    struct RequestDeadlines {
        uint32_t handshakeMs = 10000;
        uint32_t headerMs = 20000;
        uint32_t bodyMs = 20000;
        uint32_t bodyBytesPerSecond = 65536;
    };
    // For connections accepted from now on.
    void setRequestDeadlines(const RequestDeadlines& deadlines);
    RequestDeadlines requestDeadlines() const;

private:
    DruHttpPacketAnalyzer _analyzer;
    std::atomic<uint32_t> _handshakeMs{RequestDeadlines().handshakeMs};
    std::atomic<uint32_t> _headerMs{RequestDeadlines().headerMs};
    std::atomic<uint32_t> _bodyMs{RequestDeadlines().bodyMs};
    std::atomic<uint32_t> _bodyBytesPerSecond{RequestDeadlines().bodyBytesPerSecond};
};

}  // namespace Uvra
