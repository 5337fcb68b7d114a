#pragma once

#include <cstdint>

#include "DruMemoryStream.h"

namespace Uvra {

// Framing types: the layout of the header in front of a packet's body.
enum PacketType : uint8_t {
    PTYPE_RAW = 0,           // no header
    PTYPE_BYTE_COMMAND = 1,  // u8 command, u32 body length
    PTYPE_NEW = 2,           // u16 magic 0x3628, u16 command, u32 body length (the device protocol)
    PTYPE_TOTAL_LENGTH = 3,  // u32 total length (header included), u8 command
    PTYPE_HEADER12 = 4,      // u16 0xA412, u16 0x0100, u16 command, u32 body length, u16 0
    PTYPE_HEADER10 = 5,      // u16 0x6F1F, u16 1, u16 command, u32 body length
    PTYPE_UNFRAMED = 6,      // no header
    PTYPE_NO_LENGTH = 7,     // u8 1, u8 0, u8 0, u16 command, three unwritten bytes
};

// A framed byte buffer: a little-endian memory stream with a framing type and a limit, the number
// of bytes that make up the whole packet (while receiving: how many bytes must arrive before the
// next step; after flip: the size to send). One owner at a time; not locked.
class Packet : public DruMemoryStream {
public:
    static constexpr uint32_t DEFAULT_CAPACITY = 10240;
    static constexpr uint16_t MAGIC_NEW = 0x3628;
    static constexpr uint16_t MAGIC_HEADER12 = 0xA412;
    static constexpr uint16_t MAGIC_HEADER10 = 0x6F1F;
    // Largest whole packet the framing can describe (the limit is a signed 32-bit value).
    static constexpr uint32_t MAX_PACKET_SIZE = 0x7FFFFFFF;

    // With allocate, an owned growable buffer of initialCapacity bytes (growth step the same);
    // without, no buffer until attach or assign gives one.
    explicit Packet(bool allocate = true, uint32_t initialCapacity = DEFAULT_CAPACITY);
    // Duplicates an owned buffer (shares an attached one), with length, position, type and limit.
    Packet(const Packet& other);
    Packet& operator=(const Packet&) = delete;
    ~Packet() override;

    // Bytes between the position and the limit (0 when the position is past it).
    uint32_t available() const override;
    uint32_t remains() const
    {
        int64_t left = int64_t(_limit) - int64_t(DruMemoryStream::position());
        return left > 0 ? uint32_t(left) : 0;
    }
    // Empties the packet and opens it to its whole capacity (limit := capacity).
    void reset() override;

    uint8_t framingType() const { return _framingType; }
    void setFramingType(uint8_t type) { _framingType = type; }
    int32_t limit() const { return _limit; }
    void setLimit(int32_t limit) { _limit = limit; }
    uint32_t initialCapacity() const { return _initialCapacity; }

    static uint32_t headerSize(uint8_t type);
    uint32_t headerSize() const { return headerSize(_framingType); }

    // reset, take the type, write its header (length field 0) and put the position after it.
    void writeHeader(uint32_t command, uint8_t type);
    // Finish a written packet: optionally pad the body to a multiple of 4 with zero bytes, set the
    // limit to the bytes written, rewind, and store the body (or total) length in the header.
    void flip(bool pad);
    // limit := bytes written, position 0; the header is not touched.
    void flipRaw();
    // Prepare to receive a header: position 0, limit := header size.
    void resetToHeader();

    // Header fields, read without moving the position.
    uint32_t command();
    uint32_t bodyLength();
    // Make room for the body the header announces, position at the body, limit at its end.
    // The announced size is checked in 64 bits before anything is allocated: false, with the packet
    // unchanged, when header plus body would pass maxPacketSize (or MAX_PACKET_SIZE), or when a
    // total-length header announces fewer bytes than the header itself.
    bool prepareBody(uint32_t maxPacketSize = MAX_PACKET_SIZE);
    // Make room for twice the bytes held so far; limit := capacity.
    void expand();
    // Return to the initial capacity when the buffer has grown, else just reset. Content is lost.
    void shrink();
    // Gives an owned buffer back (capacity 0, limit 0); ensureBuffer makes one of the initial
    // capacity again when the packet has none. Content is lost.
    void releaseBuffer();
    void ensureBuffer();

    // A receive buffer: the capacity it holds or has reserved beyond ReceiveBudget::kFloorBytes
    // is charged to the process's receive budget, and given back as it shrinks or is released.
    void setBudgeted(bool budgeted);
    // Reserves, all at once, the budget for growing to `capacity` bytes later (nothing is
    // allocated yet): a buffer that holds its whole reservation never waits half-way. False, with
    // nothing reserved, when the budget cannot grant it.
    bool reserve(uint64_t capacity);
    // Grows the buffer to at least `capacity` bytes (content kept); false, with the packet
    // unchanged, when it is budgeted and the budget cannot grant the growth.
    bool growTo(uint64_t capacity);
    // Bytes of the receive budget the buffer holds.
    uint64_t budgetCharge() const { return _charged; }

    bool isPTypeNew() { return readU16At(0) == MAGIC_NEW; }
    bool isType4() { return readU16At(0) == MAGIC_HEADER12; }
    bool isType5() { return readU16At(0) == MAGIC_HEADER10; }

    // Positioned access that keeps the position; reads past the capacity throw DruRangeException.
    // Fields inside the buffer are read and written in place; anything else takes the stream's
    // own path (its growth rule and its errors).
    uint8_t readU8At(uint32_t offset) { return readAt<uint8_t>(offset); }
    uint16_t readU16At(uint32_t offset) { return readAt<uint16_t>(offset); }
    uint32_t readU32At(uint32_t offset) { return readAt<uint32_t>(offset); }
    void writeU8At(uint32_t offset, uint8_t value) { writeAt(offset, value); }
    void writeU16At(uint32_t offset, uint16_t value) { writeAt(offset, value); }
    void writeU32At(uint32_t offset, uint32_t value) { writeAt(offset, value); }

    // The last step of flip: the length field from the limit.
    void writeLengthField();

private:
    // Announced body size, in 64 bits; -1 for a malformed header.
    int64_t announcedBody();

    // Brings the budget's charge in line with the capacity (growth by another path is charged
    // whatever the limit).
    void settleCharge();

    template <class T>
    bool inPlace(uint32_t offset) const
    {
        return !swaps() && buffer() != nullptr && uint64_t(offset) + sizeof(T) <= capacity();
    }
    template <class T>
    T readAt(uint32_t offset)
    {
        if (!inPlace<T>(offset)) return T(readThroughStream(offset, sizeof(T)));
        const uint8_t* at = buffer() + offset;
        T value = 0;
        for (uint32_t i = 0; i < sizeof(T); ++i) value = T(value | T(at[i]) << (8 * i));
        return value;
    }
    template <class T>
    void writeAt(uint32_t offset, T value)
    {
        if (!inPlace<T>(offset)) return writeThroughStream(offset, value, sizeof(T));
        uint8_t* at = buffer() + offset;
        for (uint32_t i = 0; i < sizeof(T); ++i) at[i] = uint8_t(value >> (8 * i));
        if (length() < offset + sizeof(T)) setLength(offset + uint32_t(sizeof(T)));
    }
    uint32_t readThroughStream(uint32_t offset, uint32_t size);
    void writeThroughStream(uint32_t offset, uint32_t value, uint32_t size);

    uint32_t _initialCapacity;
    uint8_t _framingType = PTYPE_NEW;
    int32_t _limit = 0;
    bool _budgeted = false;
    uint64_t _reserved = 0;  // capacity reserved ahead of growth; dropped when the buffer shrinks
    uint64_t _charged = 0;   // bytes of the receive budget this buffer holds
};

}  // namespace Uvra
