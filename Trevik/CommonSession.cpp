/*
 * Runs one connection's receive side as a state machine in which each finished receive sets up the
 * next: receiveComplete acts on the state, checkHeader judges the announced body and sets position
 * and limit, and postReceive hands the packet to the context. Sending, closing and receiving all
 * go through _context and do nothing about the socket while it is null. attach opens a binding and
 * reset ends it, after which the same object can serve another connection.
 */
#include "CommonSession.h"

#include "CommonFacade.h"
#include "DruAssert.h"
#include "DruLockGuard.h"
#include "QueueOverflowException.h"
#include "SessionContext.h"
#include "SessionContextImpl.h"

#include <pthread.h>

#include <algorithm>
#include <iterator>

namespace Uvra {

namespace {

// Name of the calling thread, for the fatal text of an impossible receive state.
DruString currentThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return DruString(name);
}

// The socket library starts TLS for sessions of this mode.
static_assert(CommonSession::MODE_TLS == SessionContextImpl::MODE_TLS);

// A body above this size is received in steps by sessions of mode MODE_STEPPED.
constexpr uint32_t STEP_BODY_SIZE = 1024;

// Command ids whose bodies are received as large commands.
constexpr uint16_t LARGE_COMMANDS[] = {28, 32, 35, 38, 80, 172, 20038, 20039, 22123, 22136, 22197, 22300};
// Command ids that are large commands unless their packet is framed by its total length.
constexpr uint16_t LARGE_UNLESS_TOTAL_LENGTH[] = {5, 13, 30, 40};

// The comparison is made in 32 bits, so a command of 65564 is not taken for 28.
bool listed(const uint16_t* begin, const uint16_t* end, uint32_t command)
{
    return std::find(begin, end, command) != end;
}

} // namespace

CommonSession::CommonSession(CommonFacade* facade, int32_t maxPacketSize)
    : _maxPacketSize(maxPacketSize), _connectedMaxPacketSize(maxPacketSize), _facade(facade), _replyPacket(false, Packet::DEFAULT_CAPACITY),
      _receivePacket(false, RECEIVE_INITIAL_CAPACITY)
{
    // What the receive buffer holds beyond a small floor is charged to the process's receive budget.
    _receivePacket.setBudgeted(true);
}

CommonSession::~CommonSession() = default;

int32_t CommonSession::mapDisconnectReason(int32_t code)
{
    switch (code) {
    case 1:
    case 2:
    case 26:
    case 28:
    case 29:
    case 31: return code;
    case 10061: return 10;
    case 10050: return 11;
    case 10051: return 12;
    case 10060: return 13;
    case 10054: return 14;
    case 10064: return 15;
    case 10049:
    case 10065: return 16;
    case 10053: return 17;
    case 10038: return 20;
    default: return 0;
    }
}

void CommonSession::setDisconnectReason(int32_t code)
{
    int32_t none = 0;
    // The first nonzero reason wins, since the exchange succeeds only while the field is 0: once
    // 10054 has stored 14, a later 10060 cannot replace it with 13. An unlisted code maps to 0 and
    // leaves the field open for a later one.
    _disconnectReason.compare_exchange_strong(none, mapDisconnectReason(code));
}

uint16_t CommonSession::connectionState() { return _connectionState.load(); }

void CommonSession::setConnectionState(uint16_t state) { _connectionState.store(state); }

bool CommonSession::isAlive() { return _facade->isSessionAlive(this); }

void CommonSession::postReceive()
{
    if (SessionContext* context = _context.load()) context->postReceive(_receivePacket);
}

void CommonSession::startReceive()
{
    _receivePacket.setFramingType(PTYPE_RAW);
    _receivePacket.setPosition(0);
    _receivePacket.setLimit(static_cast<int32_t>(_receivePacket.capacity()));
    // With this state the next completion goes straight to packetReceived, without any look at a
    // header.
    _receiveState = RS_BODY;
    postReceive();
}

SocketAddress CommonSession::peerAddress()
{
    SessionContext* context = _context.load();
    return context ? context->peerAddress() : SocketAddress();
}

bool CommonSession::receiveComplete()
{
    Packet& packet = _receivePacket;
    switch (_receiveState) {
    case RS_SNIFF: {
        if (packet.framingType() == PTYPE_TOTAL_LENGTH) return checkHeader();
        uint16_t magic = packet.readU16At(0);
        uint8_t type = PTYPE_BYTE_COMMAND;
        int32_t state = 0;
        if (magic == Packet::MAGIC_NEW) {
            type = PTYPE_NEW;
            state = RS_HEADER_NEW;
        } else if (magic == Packet::MAGIC_HEADER12) {
            type = PTYPE_HEADER12;
            state = RS_HEADER12;
        } else if (magic == Packet::MAGIC_HEADER10) {
            type = PTYPE_HEADER10;
            state = RS_HEADER10;
        }
        packet.setFramingType(type);
        // No more header bytes are requested for this framing; checkHeader works on what has
        // already arrived.
        if (state == 0) return checkHeader();
        packet.setLimit(static_cast<int32_t>(Packet::headerSize(type)));
        _receiveState = state;
        postReceive();
        return true;
    }
    case RS_HEADER_NEW:
    case RS_HEADER12:
    case RS_HEADER10: return checkHeader();
    case RS_BODY:
    case RS_BODY_LARGE: packetReceived(packet); return false;
    case RS_BODY_STEP:
        // A longer body has only its first step in the buffer, so checkHeader must ask for the
        // rest; a shorter one is already whole.
        if (packet.bodyLength() > STEP_BODY_SIZE) return checkHeader();
        packetReceived(packet);
        return false;
    default:
        // State 0, which reset leaves behind, ends here too, so a receive state must be set before
        // a receive completes.
        DRUASSERT(false, DruString::withFormat(u"Invalid state : %d, thread : %@", _receiveState,
                                               currentThreadName()));
        return false;
    }
}

bool CommonSession::checkHeader()
{
    Packet& packet = _receivePacket;
    uint32_t body = packet.bodyLength();
    // A body exactly as large as the bound passes: with 65536, a body of 65537 is the first to be
    // refused.
    if (body > static_cast<uint32_t>(_maxPacketSize.load())) {
        // Closed before anything is reserved for the body; nothing is delivered.
        if (SessionContext* context = _context.load()) context->requestClose();
        return false;
    }
    if (body == 0) {
        packetReceived(packet);
        return false;
    }
    uint32_t header = packet.headerSize();
    int32_t mode = _mode.load();
    bool prepare = true;
    // Example for MODE_STEPPED, a large command and a body of 5000: the first call enters
    // RS_BODY_STEP with the limit at header + 1024. When those bytes are in, the second call moves
    // to RS_BODY_LARGE and only raises the limit to header + 5000; setting the position back to
    // the header would overwrite the first step. The third completion delivers the packet.
    if (!commandClass()) {
        _receiveState = RS_BODY;
    } else if (mode == MODE_STEPPED && _receiveState != RS_BODY_STEP) {
        _receiveState = RS_BODY_STEP;
    } else if (_receiveState == RS_BODY_STEP) {
        _receiveState = RS_BODY_LARGE;
        packet.setLimit(static_cast<int32_t>(header + body));
        prepare = false;
    } else {
        _receiveState = RS_BODY_LARGE;
    }
    if (prepare) {
        // The buffer is not grown here: it grows as the body's bytes arrive.
        packet.setPosition(header);
        packet.setLimit(static_cast<int32_t>(header + body));
    }
    if (mode == MODE_STEPPED && _receiveState == RS_BODY_STEP && body > STEP_BODY_SIZE)
        packet.setLimit(static_cast<int32_t>(header + STEP_BODY_SIZE));
    // Taken before the post, because afterwards the receive state belongs to the next completion.
    int32_t state = _receiveState;
    postReceive();
    switch (mode) {
    case MODE_TLS: return true;
    case MODE_WAIT_AFTER_LARGE: return state != RS_BODY_LARGE;
    case MODE_STEPPED: return state != RS_BODY_LARGE;
    default: return false;
    }
}

// Command 28 is large under every framing, command 5 only when the framing is not
// PTYPE_TOTAL_LENGTH.
bool CommonSession::commandClass()
{
    uint32_t command = _receivePacket.command();
    if (listed(std::begin(LARGE_COMMANDS), std::end(LARGE_COMMANDS), command)) return true;
    return listed(std::begin(LARGE_UNLESS_TOTAL_LENGTH), std::end(LARGE_UNLESS_TOTAL_LENGTH), command) &&
           _receivePacket.framingType() != PTYPE_TOTAL_LENGTH;
}

void CommonSession::close(bool drain, bool abortive)
{
    setConnectionState(STATE_DISCONNECTING);
    if (SessionContext* context = _context.load()) {
        // The mode is set before the request, so that the close finds it in place.
        context->setCloseMode(drain, abortive);
        context->requestClose();
    }
}

void CommonSession::sendPacket(Packet& packet, int32_t queueClass, int32_t command, bool copy)
{
    SessionContext* context = _context.load();
    // An unbound session drops the packet silently; only a refusal by the context's queue reaches
    // the caller as an exception.
    if (!context) return;
    if (!context->asyncSend(packet, queueClass, command, copy))
        throw QueueOverflowException(DruString("CommonSession::sendPacket"));
}

void CommonSession::attach(int32_t channel)
{
    if (_channel.load() != -1) {
        // reset clears _context, so the pointer is carried across it; otherwise the new binding
        // could neither receive nor send.
        SessionContext* context = _context.load();
        reset();
        _context.store(context);
    }
    _channel.store(channel);
    _free.store(0);
    _receivePacket.ensureBuffer();
    // A peer that has not proved itself yet gets only a small body bound.
    _maxPacketSize.store(std::min(_connectedMaxPacketSize, PRE_CONNECT_MAX_PACKET_SIZE));
    onAttached();
}

void CommonSession::reset()
{
    // A repeated call returns here, so onDetached is not run again for a binding that has already
    // ended. Mode, connection state and packet bound keep their values; attach sets the bound
    // anew.
    if (_channel.load() == -1) return;
    _channel.store(-1);
    _receiveState = 0;
    _tag.store(0);
    _disconnectReason.store(0);
    _free.store(1);
    // A freed session no longer reaches the context, which will serve another connection.
    _context.store(nullptr);
    _receivePacket.releaseBuffer();
    _replyPacket.releaseBuffer();
    onDetached();
}

void CommonSession::setIdleTimeout(uint32_t ms)
{
    if (SessionContext* context = _context.load()) context->setIdleTimeout(ms);
}

} // namespace Uvra
