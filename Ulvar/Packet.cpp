/*
 * Builds and parses framed messages in one memory stream and accounts for the memory that receive
 * buffers hold. To send, writeHeader leaves the length at zero, the body is appended, and flip
 * fills the length in once the end is known. To receive, resetToHeader sets the limit to the
 * header's size; when those bytes are in, prepareBody reads the announced length and moves the
 * limit to the packet's end. settleCharge squares this packet's share of the process-wide budget
 * with its capacity and reservation.
 */
#include "Packet.h"

#include <algorithm>

#include "ReceiveBudget.h"

namespace Uvra {

namespace {

// Moves a stream to an offset for one access and puts the position back, also on a throw.
class PositionKeeper {
public:
    PositionKeeper(DruStream& stream, uint32_t offset) : _stream(stream), _saved(stream.position())
    {
        _stream.setPosition(offset);
    }
    ~PositionKeeper() { _stream.setPosition(_saved); }

private:
    DruStream& _stream;
    uint32_t _saved;
};

}  // namespace

Packet::Packet(bool allocate, uint32_t initialCapacity) : _initialCapacity(initialCapacity)
{
    setByteOrder(0);
    if (allocate) init(initialCapacity, true, 0, false);
}

// The budget fields keep their defaults, so a copy starts unbudgeted and uncharged; a copied
// _charged would be given back twice, once by each destructor.
Packet::Packet(const Packet& other)
    : DruMemoryStream(other),
      _initialCapacity(other._initialCapacity),
      _framingType(other._framingType),
      _limit(other._limit)
{
    setByteOrder(0);
    setLength(other.length());
    setPosition(other.position());
}

Packet::~Packet()
{
    if (_charged) ReceiveBudget::process().give(_charged);
}

void Packet::setBudgeted(bool budgeted)
{
    _budgeted = budgeted;
    settleCharge();
}

void Packet::settleCharge()
{
    // A reservation counts like real capacity: a budgeted packet with capacity 10240 and 40960
    // reserved is charged 40960 - 16384 = 24576. An unbudgeted one wants 0, so setBudgeted(false)
    // returns the whole charge.
    const uint64_t held = std::max<uint64_t>(capacity(), _reserved);
    const uint64_t wanted = _budgeted && held > ReceiveBudget::kFloorBytes ? held - ReceiveBudget::kFloorBytes : 0;
    if (wanted > _charged) ReceiveBudget::process().take(wanted - _charged);
    if (wanted < _charged) ReceiveBudget::process().give(_charged - wanted);
    _charged = wanted;
}

bool Packet::reserve(uint64_t wanted)
{
    ensureBuffer();
    const uint64_t total = capacityFor(wanted);
    if (total <= std::max<uint64_t>(capacity(), _reserved)) return true;
    if (_budgeted && total > ReceiveBudget::kFloorBytes) {
        // Only the difference is requested, in one step, so a refusal leaves _reserved and
        // _charged as they were. With 24576 charged and a total of 65536, the charge is 49152 and
        // tryTake asks for 24576.
        const uint64_t charge = total - ReceiveBudget::kFloorBytes;
        if (charge > _charged && !ReceiveBudget::process().tryTake(charge - _charged)) return false;
        // Recorded before settleCharge runs, which would otherwise take the same bytes a second
        // time.
        if (charge > _charged) _charged = charge;
    }
    _reserved = total;
    settleCharge();
    return true;
}

bool Packet::growTo(uint64_t wanted)
{
    // The budget is asked before the buffer is touched, so a refusal costs no content.
    if (!reserve(wanted)) return false;
    if (wanted > capacity()) reallocIfNeeded(wanted);
    settleCharge();
    return true;
}

uint32_t Packet::available() const
{
    int64_t left = int64_t(_limit) - int64_t(position());
    return left > 0 ? uint32_t(left) : 0;
}

void Packet::reset()
{
    DruMemoryStream::reset();
    // The cap keeps a capacity above 0x7FFFFFFF from turning into a negative limit.
    _limit = int32_t(std::min<uint32_t>(capacity(), MAX_PACKET_SIZE));
}

uint32_t Packet::headerSize(uint8_t type)
{
    switch (type) {
    case PTYPE_BYTE_COMMAND: return 5;
    case PTYPE_NEW: return 8;
    case PTYPE_TOTAL_LENGTH: return 5;
    case PTYPE_HEADER12: return 12;
    case PTYPE_HEADER10: return 10;
    case PTYPE_NO_LENGTH: return 8;
    default: return 0;
    }
}

void Packet::writeHeader(uint32_t command, uint8_t type)
{
    reset();
    _framingType = type;
    switch (type) {
    case PTYPE_BYTE_COMMAND:
        writeU8At(0, uint8_t(command));
        writeU32At(1, 0);
        break;
    case PTYPE_NEW:
        writeU16At(0, MAGIC_NEW);
        writeU16At(2, uint16_t(command));
        writeU32At(4, 0);
        break;
    case PTYPE_TOTAL_LENGTH:
        writeU32At(0, 0);
        writeU8At(4, uint8_t(command));
        break;
    case PTYPE_HEADER12:
        writeU16At(0, MAGIC_HEADER12);
        writeU16At(2, 0x0100);
        writeU16At(4, uint16_t(command));
        writeU32At(6, 0);
        writeU16At(10, 0);
        break;
    case PTYPE_HEADER10:
        writeU16At(0, MAGIC_HEADER10);
        writeU16At(2, 1);
        writeU16At(4, uint16_t(command));
        writeU32At(6, 0);
        break;
    case PTYPE_NO_LENGTH:
        writeU8At(0, 1);
        writeU8At(1, 0);
        writeU8At(2, 0);
        writeU16At(3, uint16_t(command));
        break;
    default:
        return;
    }
    // The positioned writes above put the position back after each field, so it has to be moved
    // past the header here.
    setPosition(headerSize(type));
}

void Packet::flip(bool pad)
{
    uint32_t header = headerSize();
    uint32_t body = position() >= header ? position() - header : 0;
    // A total-length packet is padded as a whole, header included: 5 + 6 bytes get 1 zero and the
    // field says 12. PTYPE_NEW pads the body alone: 6 bytes get 2 zeros and the field says 8.
    if (_framingType == PTYPE_TOTAL_LENGTH) body = position();
    if (pad && body % 4 != 0) fill(0, 4 - body % 4);
    // Must come before writeLengthField, which derives the length from the new limit.
    flipRaw();
    writeLengthField();
}

void Packet::flipRaw()
{
    // Taking the larger value keeps bytes already written when the position was moved back before
    // the flip.
    _limit = int32_t(std::max(length(), position()));
    setPosition(0);
}

void Packet::resetToHeader()
{
    setPosition(0);
    _limit = int32_t(headerSize());
}

void Packet::writeLengthField()
{
    uint32_t limit = uint32_t(_limit);
    uint32_t header = headerSize();
    switch (_framingType) {
    case PTYPE_TOTAL_LENGTH: writeU32At(0, limit); break;
    case PTYPE_BYTE_COMMAND: writeU32At(1, limit - header); break;
    case PTYPE_NEW: writeU32At(4, limit - header); break;
    case PTYPE_HEADER12:
    case PTYPE_HEADER10: writeU32At(6, limit - header); break;
    default: break;
    }
}

uint32_t Packet::command()
{
    switch (_framingType) {
    case PTYPE_BYTE_COMMAND: return readU8At(0);
    case PTYPE_NEW: return readU16At(2);
    case PTYPE_TOTAL_LENGTH: return readU8At(4);
    case PTYPE_HEADER12:
    case PTYPE_HEADER10: return readU16At(4);
    case PTYPE_NO_LENGTH: return readU16At(3);
    default: return 0;
    }
}

uint32_t Packet::bodyLength()
{
    switch (_framingType) {
    case PTYPE_BYTE_COMMAND: return readU32At(1);
    case PTYPE_NEW: return readU32At(4);
    case PTYPE_TOTAL_LENGTH: return readU32At(0) - 5;
    case PTYPE_HEADER12:
    case PTYPE_HEADER10: return readU32At(6);
    default: return uint32_t(_limit);
    }
}

int64_t Packet::announcedBody()
{
    if (_framingType == PTYPE_TOTAL_LENGTH) {
        // Widened so that a total smaller than the header is caught instead of wrapping: 12 gives
        // 7, 3 gives -1.
        int64_t total = readU32At(0);
        return total < 5 ? -1 : total - 5;
    }
    return bodyLength();
}

bool Packet::prepareBody(uint32_t maxPacketSize)
{
    int64_t body = announcedBody();
    uint32_t header = headerSize();
    if (body < 0) return false;
    int64_t end = int64_t(header) + body;
    bool unframedLength = _framingType == PTYPE_RAW || _framingType == PTYPE_UNFRAMED ||
                          _framingType == PTYPE_NO_LENGTH || _framingType > PTYPE_NO_LENGTH;
    // These types announce no length, so the limit already set serves as the body size.
    if (unframedLength) end = int64_t(_limit) + header;
    // In 32 bits, a PTYPE_NEW body of 0xFFFFFFFF plus 8 would wrap to 7 and pass; here it is
    // 4294967303 and is rejected before any allocation.
    if (end > int64_t(std::min(maxPacketSize, MAX_PACKET_SIZE))) return false;
    reallocIfNeeded(uint64_t(header) + uint64_t(body));
    settleCharge();
    setPosition(header);
    _limit = int32_t(end);
    return true;
}

void Packet::expand()
{
    reallocIfNeeded(uint64_t(position()) * 2);
    settleCharge();
    _limit = int32_t(std::min<uint32_t>(capacity(), MAX_PACKET_SIZE));
}

void Packet::shrink()
{
    // Cleared first, because settleCharge would otherwise go on charging for the old reservation.
    _reserved = 0;
    if (capacity() > _initialCapacity) {
        release();
        init(_initialCapacity, true, 0, false);
        settleCharge();
        _limit = int32_t(std::min<uint32_t>(capacity(), MAX_PACKET_SIZE));
    } else {
        reset();
        settleCharge();
    }
}

void Packet::releaseBuffer()
{
    release();
    _reserved = 0;
    // Settled after the release and the cleared reservation, so that neither still counts.
    settleCharge();
    _limit = 0;
}

void Packet::ensureBuffer()
{
    if (buffer() != nullptr) return;
    init(_initialCapacity, true, 0, false);
    _limit = int32_t(std::min<uint32_t>(capacity(), MAX_PACKET_SIZE));
}

// Slow path of readAt: a u32 at offset 10238 of a 10240-byte buffer ends at 10242 and comes here.
uint32_t Packet::readThroughStream(uint32_t offset, uint32_t size)
{
    PositionKeeper keep(*this, offset);
    if (size == 1) {
        uint8_t value = 0;
        readUint8(value);
        return value;
    }
    if (size == 2) {
        uint16_t value = 0;
        readUint16(value);
        return value;
    }
    uint32_t value = 0;
    readUint32(value);
    return value;
}

void Packet::writeThroughStream(uint32_t offset, uint32_t value, uint32_t size)
{
    PositionKeeper keep(*this, offset);
    // The width must match the field, or the write would spill into its neighbour, such as the
    // length at offset 1 behind a one-byte command.
    if (size == 1)
        writeUint8(uint8_t(value));
    else if (size == 2)
        writeUint16(uint16_t(value));
    else
        writeUint32(value);
}

}  // namespace Uvra
