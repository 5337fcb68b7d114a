// Packet framing under arbitrary wire bytes: the receive path (header, announced body, split and
// coalesced reads) and the write path (header, body, flip) read back by the receive path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Packet.h"

using namespace Uvra;

namespace {

constexpr uint32_t MAX_PACKET = 0xA00000;
constexpr uint8_t FRAMED_TYPES[] = {PTYPE_BYTE_COMMAND, PTYPE_NEW, PTYPE_TOTAL_LENGTH,
                                    PTYPE_HEADER12, PTYPE_HEADER10, PTYPE_NO_LENGTH};

void check(bool condition)
{
    if (!condition) abort();
}

// Feeds bytes in chunks as a receiving session would; returns the packets delivered.
size_t receive(uint8_t type, const uint8_t* data, size_t size, size_t chunk)
{
    Packet packet;
    packet.setFramingType(type);
    packet.resetToHeader();
    bool inBody = false;
    size_t delivered = 0;
    while (size > 0) {
        size_t piece = chunk < size ? chunk : size;
        while (piece > 0) {
            uint32_t take = uint32_t(piece < packet.remains() ? piece : packet.remains());
            check(packet.position() + take <= packet.capacity());
            packet.writeBytes(data, take);
            data += take;
            size -= take;
            piece -= take;
            if (packet.remains() != 0) continue;
            if (!inBody) {
                uint32_t capacity = packet.capacity();
                if (!packet.prepareBody(MAX_PACKET)) {
                    check(packet.capacity() == capacity);  // nothing reserved for a refused body
                    return delivered;
                }
                check(uint32_t(packet.limit()) <= MAX_PACKET);
                check(packet.capacity() >= uint32_t(packet.limit()));
                check(packet.position() == packet.headerSize());
                inBody = true;
                if (packet.remains() > 0) continue;
            }
            (void)packet.command();
            ++delivered;
            inBody = false;
            packet.shrink();
            packet.setFramingType(type);
            packet.resetToHeader();
        }
    }
    return delivered;
}

// Writes one packet with the body taken from the input and reads it back.
void roundTrip(uint8_t type, uint16_t command, bool pad, const uint8_t* body, size_t size)
{
    Packet packet;
    packet.writeHeader(command, type);
    if (size > 0) packet.writeBytes(body, uint32_t(size));
    packet.flip(pad);
    uint32_t header = packet.headerSize();
    // Padding rounds the body up to a multiple of 4; a total-length packet rounds its total.
    uint32_t counted = type == PTYPE_TOTAL_LENGTH ? header + uint32_t(size) : uint32_t(size);
    uint32_t extra = pad && counted % 4 ? 4 - counted % 4 : 0;
    uint32_t padded = uint32_t(size) + extra;
    check(uint32_t(packet.limit()) == header + padded);
    if (type != PTYPE_NO_LENGTH) check(packet.bodyLength() == padded);
    check(memcmp(packet.buffer() + header, body, size) == 0);
    if (type != PTYPE_NO_LENGTH)
        check(receive(type, packet.buffer(), uint32_t(packet.limit()), 7) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    uint8_t type = FRAMED_TYPES[data[0] % sizeof FRAMED_TYPES];
    size_t chunk = size_t(data[1] % 64) + 1;
    const uint8_t* wire = data + 2;
    size_t wireSize = size - 2;
    if (data[0] & 0x80) {
        uint16_t command = wireSize >= 2 ? uint16_t(wire[0] | wire[1] << 8) : 0;
        roundTrip(type, command, data[0] & 0x40, wire, wireSize);
    } else {
        receive(type, wire, wireSize, chunk);
    }
    return 0;
}
