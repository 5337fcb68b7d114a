/*
 * Builds the typed reads and writes of a stream on the raw read and write of its subclass. Values
 * travel in their memory representation and are reversed only when the byte order is not 0. The
 * public functions forward to four templates, one pair for single values and one for arrays, and
 * array sizes are checked before any byte moves.
 */
#include "DruStream.h"

#include <cstring>
#include <limits>

#include "DruRangeException.h"
#include "DruString.h"

namespace Uvra {

namespace {

// Reverses the bytes of a value's representation (floating-point values by their bit pattern).
template <typename T> T reversed(T value)
{
    // Works on a byte copy through memcpy, so one template serves integers and floating-point
    // values without aliasing trouble.
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    // Swaps from both ends to the middle: four bytes need two swaps, 0 with 3 and 1 with 2, so
    // 0x11223344 becomes 0x44332211.
    for (size_t i = 0; i < sizeof(T) / 2; ++i) {
        unsigned char b = bytes[i];
        bytes[i] = bytes[sizeof(T) - 1 - i];
        bytes[sizeof(T) - 1 - i] = b;
    }
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

} // namespace

uint32_t DruStream::available() const
{
    uint32_t len = length();
    uint32_t pos = position();
    // A plain subtraction would wrap to a huge count when the position lies beyond the length.
    return pos < len ? len - pos : 0;
}

void DruStream::setByteOrder(uint8_t order)
{
    _byteOrder = order;
    // Order 0 moves values just as they lie in memory, which is little-endian only on a
    // little-endian host.
    _swap = order != 0 ? 1 : 0;
}

template <typename T> void DruStream::readValue(T& value)
{
    read(&value, sizeof(T));
    if (_swap)
        value = reversed(value);
}

template <typename T> void DruStream::writeValue(T value)
{
    // Reverses the by-value parameter, so the caller's variable keeps its order.
    if (_swap)
        value = reversed(value);
    write(&value, sizeof(T));
}

// The byte count of an array must fit the 32-bit read and write interface; a count that does
// not is a range error rather than a short transfer.
static uint32_t arrayBytes(uint32_t count, size_t width)
{
    // Widened before multiplying: 0x40000000 values of 4 bytes make 0x100000000, which would wrap
    // to 0 in 32 bits and pass as an empty transfer.
    uint64_t bytes = static_cast<uint64_t>(count) * width;
    if (bytes > std::numeric_limits<uint32_t>::max())
        throw DruRangeException(DruString(u"MemoryStream"), 0, -1, std::numeric_limits<int32_t>::max());
    return static_cast<uint32_t>(bytes);
}

template <typename T> void DruStream::readArray(T* values, uint32_t count)
{
    read(values, arrayBytes(count, sizeof(T)));
    // The array is read in one call and then reversed in place. If read throws, no element is
    // reversed.
    if (_swap) {
        for (uint32_t i = 0; i < count; ++i)
            values[i] = reversed(values[i]);
    }
}

template <typename T> void DruStream::writeArray(const T* values, uint32_t count)
{
    // Computed before the branch so that an oversized count is refused in either byte order,
    // before anything is written.
    uint32_t bytes = arrayBytes(count, sizeof(T));
    if (!_swap) {
        write(values, bytes);
        return;
    }
    // The source is const, so each element is reversed in a temporary and written on its own; this
    // costs one virtual write per element instead of one for the whole array.
    for (uint32_t i = 0; i < count; ++i) {
        T value = reversed(values[i]);
        write(&value, sizeof(T));
    }
}

// The templates are defined only in this source file, so a new value type needs a forwarding
// function here. The signed overloads differ only in type, as the bytes are handled alike.
void DruStream::readUint16(uint16_t& value) { readValue(value); }
void DruStream::readUint16(int16_t& value) { readValue(value); }
void DruStream::readUint32(uint32_t& value) { readValue(value); }
void DruStream::readUint32(int32_t& value) { readValue(value); }
void DruStream::readUint64(uint64_t& value) { readValue(value); }
void DruStream::readUint64(int64_t& value) { readValue(value); }
void DruStream::readFloat32(float& value) { readValue(value); }
void DruStream::readFloat64(double& value) { readValue(value); }
void DruStream::readUint16s(uint16_t* values, uint32_t count) { readArray(values, count); }
void DruStream::readUint32s(uint32_t* values, uint32_t count) { readArray(values, count); }
void DruStream::readUint64s(uint64_t* values, uint32_t count) { readArray(values, count); }
void DruStream::readFloat32s(float* values, uint32_t count) { readArray(values, count); }
void DruStream::readFloat64s(double* values, uint32_t count) { readArray(values, count); }

void DruStream::writeUint16(uint16_t value) { writeValue(value); }
void DruStream::writeUint32(uint32_t value) { writeValue(value); }
void DruStream::writeUint64(uint64_t value) { writeValue(value); }
void DruStream::writeFloat32(float value) { writeValue(value); }
void DruStream::writeFloat64(double value) { writeValue(value); }
void DruStream::writeUint16s(const uint16_t* values, uint32_t count) { writeArray(values, count); }
void DruStream::writeUint32s(const uint32_t* values, uint32_t count) { writeArray(values, count); }
void DruStream::writeUint64s(const uint64_t* values, uint32_t count) { writeArray(values, count); }
void DruStream::writeFloat32s(const float* values, uint32_t count) { writeArray(values, count); }
void DruStream::writeFloat64s(const double* values, uint32_t count) { writeArray(values, count); }

} // namespace Uvra
