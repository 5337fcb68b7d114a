#pragma once

#include "DruMutex.h"
#include "DruObject.h"
#include "Packet.h"
#include "Session.h"
#include "SocketAddress.h"

#include <atomic>
#include <cstdint>

namespace Uvra {

class CommonFacade;
class PacketAnalyzer;
class SessionContext;

// The framework's object for one connection: turns the byte stream into whole packets with the
// receive state machine, hands them to its facade, sends through its context's queues and reports
// the connection's end. Made in advance by a facade and bound to connections many times.
//
// The connection state is an atomic. The receive state and the receive packet are
// touched only by the completion of the one outstanding receive.
class CommonSession : public DruObject, public Session {
public:
    // Connection states.
    static constexpr uint16_t STATE_CONNECTED = 1;
    static constexpr uint16_t STATE_DISCONNECTING = 2;
    static constexpr uint16_t STATE_DISCONNECTED = 3;
    // Receive states.
    static constexpr int32_t RS_SNIFF = 1;
    static constexpr int32_t RS_HEADER_NEW = 2;
    static constexpr int32_t RS_HEADER12 = 3;
    static constexpr int32_t RS_HEADER10 = 4;
    static constexpr int32_t RS_BODY = 5;
    static constexpr int32_t RS_BODY_LARGE = 6;
    static constexpr int32_t RS_BODY_STEP = 7;
    // Session modes, given by the facade's `listen`: the device protocol listens in plain mode,
    // the web front end in TLS mode; the other two only change how large commands arrive.
    enum SessionMode : int32_t {
        MODE_PLAIN = 0,
        MODE_WAIT_AFTER_LARGE = 2,  // waits after a large command's body
        MODE_TLS = 3,               // every connection starts with a TLS accept
        MODE_STEPPED = 4,           // a large command's body arrives in steps
    };
    // Disconnect reason written by CommonFacade::disconnect.
    static constexpr int32_t REASON_CLOSED_HERE = 1;
    // Largest body a peer of a server session may announce.
    static constexpr int32_t SERVER_MAX_PACKET_SIZE = 0xA00000;

    CommonSession(CommonFacade* facade, int32_t maxPacketSize);
    ~CommonSession() override;
    CommonSession(const CommonSession&) = delete;
    CommonSession& operator=(const CommonSession&) = delete;

    // The reason code kept for a socket error or library code (0 for any code not listed).
    static int32_t mapDisconnectReason(int32_t code);

    // Session
    void setContext(SessionContext* context) override { _context.store(context); }
    void setDisconnectReason(int32_t code) override;
    bool receiveComplete() override;
    int32_t isFree() override { return _free.load(); }
    uint16_t connectionState() override;
    int32_t mode() override { return _mode.load(); }
    int32_t receiveState() override { return _receiveState; }
    int32_t tag() override { return _tag.load(); }
    void setFree(int32_t free) override { _free.store(free); }
    void setConnectionState(uint16_t state) override;
    void setMode(int32_t mode) override { _mode.store(mode); }
    void setReceiveState(int32_t state) override { _receiveState = state; }
    void setTag(int32_t tag) override { _tag.store(tag); }
    bool isAlive() override;

    virtual void onAttached() = 0;
    virtual void onDetached() = 0;
    // A whole packet (or raw bytes) has arrived.
    virtual void packetReceived(Packet& packet) = 0;
    // Receives raw bytes: framing type 0, the whole capacity, delivered as they come.
    virtual void startReceive();
    virtual SocketAddress peerAddress();
    virtual PacketAnalyzer* packetAnalyzer() = 0;

    // Asks the context to close: drain sends what is queued first, abortive resets the connection.
    void close(bool drain, bool abortive);
    // Queues the packet's bytes (position to limit); throws QueueOverflowException when refused.
    void sendPacket(Packet& packet, int32_t queueClass, int32_t command, bool copy);
    // Binds the session to a channel index (resetting a previous binding first).
    void attach(int32_t channel);
    // Frees the session: channel -1, receive state, tag and reason cleared, packets shrunk.
    void reset();
    void setIdleTimeout(uint32_t ms);

    int32_t channel() const { return _channel.load(); }
    CommonFacade* facade() const { return _facade; }
    SessionContext* context() const { return _context.load(); }
    int32_t disconnectReason() const { return _disconnectReason.load(); }
    void setDisconnectReasonDirect(int32_t reason) { _disconnectReason.store(reason); }
    // The recorded reason, cleared in the same step.
    int32_t takeDisconnectReason() { return _disconnectReason.exchange(0); }
    uint64_t userValue() const { return _userValue; }
    // Both packets hold memory only while the session is bound: the receive packet from attach
    // on, the reply packet from its first use; reset gives both back.
    Packet& receivePacket() { return _receivePacket; }
    Packet& replyPacket()
    {
        _replyPacket.ensureBuffer();
        return _replyPacket;
    }
    // Bound on what a peer may announce. Until the connection is reported connected (a protocol
    // or TLS handshake has finished) it is at most PRE_CONNECT_MAX_PACKET_SIZE; reporting it
    // connected raises it to the session's own bound.
    int32_t maxPacketSize() const { return _maxPacketSize.load(); }
    void setMaxPacketSize(int32_t size) { _maxPacketSize.store(size); }
    void raisePacketLimit() { _maxPacketSize.store(_connectedMaxPacketSize); }
    static constexpr int32_t PRE_CONNECT_MAX_PACKET_SIZE = 0x10000;
    // The receive buffer a connection starts with; it grows as bytes arrive.
    static constexpr uint32_t RECEIVE_INITIAL_CAPACITY = 2048;

protected:
    // The step after a whole header: close on an oversized body, deliver an empty one, otherwise
    // receive the body. The result follows the session mode.
    bool checkHeader();
    // True for the commands whose bodies are handled as large commands (LARGE_COMMANDS, and
    // LARGE_UNLESS_TOTAL_LENGTH unless the packet is framed by its total length).
    bool commandClass();
    // Posts a receive of the receive packet (from its position to its limit).
    void postReceive();

private:
    std::atomic<int32_t> _maxPacketSize;
    const int32_t _connectedMaxPacketSize;
    std::atomic<int32_t> _channel{-1};
    uint64_t _userValue = 0;
    std::atomic<int32_t> _free{1};
    std::atomic<uint16_t> _connectionState{STATE_DISCONNECTED};
    std::atomic<int32_t> _mode{0};
    int32_t _receiveState = 0;
    std::atomic<int32_t> _tag{0};
    std::atomic<SessionContext*> _context{nullptr};
    CommonFacade* _facade;
    Packet _replyPacket;
    Packet _receivePacket;
    std::atomic<int32_t> _disconnectReason{0};
};

} // namespace Uvra
