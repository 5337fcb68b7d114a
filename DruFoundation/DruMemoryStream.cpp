/*
 * Keeps bytes in a buffer that is either owned or borrowed, a non-zero growth step marking the
 * owned kind. A write first secures capacity through reallocIfNeeded(), copies at the position,
 * then moves position and length on; a read moves only the position. Allocating, freeing and
 * copying go through optional hooks, and a block has to be freed by the partner of the hook that
 * made it. The stream and archive forms hold the length, then the bytes, and a successful load
 * leaves the position at the start.
 */
#include "DruMemoryStream.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "DruArchive.h"
#include "DruBadAllocException.h"
#include "DruRangeException.h"
#include "DruString.h"

namespace Uvra {

namespace {

constexpr uint64_t kMaxSize = std::numeric_limits<uint32_t>::max();

// The index is handed to the exception as a signed 32-bit number, so larger ones are capped:
// 3000000000 becomes 2147483647.
int32_t clampIndex(uint64_t value)
{
    return value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(value);
}

// Range error with min 0, max size - 1 (so -1 for an empty buffer) and the offending index.
[[noreturn]] void throwRange(const char16_t* message, uint32_t size, uint64_t index)
{
    throw DruRangeException(DruString(message), 0, static_cast<int32_t>(size) - 1, clampIndex(index));
}

} // namespace

DruMemoryStream::DruMemoryStream(const DruMemoryStream& other) : DruStream()
{
    // The base is default-constructed here, so the byte order is carried over by hand. The hooks
    // stay null, so the copy allocates with malloc.
    setByteOrder(other.byteOrder());
    assign(other);
}

DruMemoryStream& DruMemoryStream::operator=(const DruMemoryStream& other)
{
    assign(other);
    return *this;
}

DruMemoryStream::~DruMemoryStream()
{
    release();
}

uint8_t* DruMemoryStream::allocate(uint32_t size)
{
    void* block = _allocateHook ? _allocateHook(size) : std::malloc(size);
    return static_cast<uint8_t*>(block);
}

void DruMemoryStream::deallocate(uint8_t* block)
{
    if (_freeHook)
        _freeHook(block);
    else
        std::free(block);
}

void DruMemoryStream::copyBytes(void* destination, const void* source, uint32_t n)
{
    if (n == 0)
        return;
    if (_copyHook)
        _copyHook(destination, source, n);
    else
        std::memcpy(destination, source, n);
}

void DruMemoryStream::init(uint32_t size, bool growable, uint32_t maximum, bool zeroFill)
{
    release();
    if (size != 0) {
        uint8_t* block = allocate(size);
        if (!block)
            throw DruBadAllocException(DruString(u"DruMemoryStream::init()"), size);
        if (zeroFill)
            std::memset(block, 0, size);
        _buffer = block;
    }
    _length = 0;
    _position = 0;
    // The initial size becomes the growth step and so marks ownership; size 0 leaves step 0, and
    // the stream then refuses to grow.
    _growthStep = size;
    _capacity = size;
    _growable = growable;
    _maximum = maximum;
    _zeroFill = zeroFill;
}

void DruMemoryStream::initWithAllocator(uint32_t size, bool growable, AllocateHook allocateHook,
                                        FreeHook freeHook, CopyHook copyHook, uint32_t maximum,
                                        bool zeroFill)
{
    release(); // with the hooks that allocated the old buffer
    _allocateHook = allocateHook;
    _freeHook = freeHook;
    _copyHook = copyHook;
    init(size, growable, maximum, zeroFill);
}

void DruMemoryStream::attach(void* buffer, uint32_t capacity, uint32_t length)
{
    release();
    _buffer = static_cast<uint8_t*>(buffer);
    _capacity = capacity;
    _length = length;
    _position = 0;
    _growthStep = 0;
    _growable = false;
    _zeroFill = false;
    _maximum = 0;
}

void DruMemoryStream::release()
{
    // Ownership is read from the step and the pointer, so it has to be tested before both are
    // cleared. The hooks stay set for a later init().
    if (ownsBuffer())
        deallocate(_buffer);
    _buffer = nullptr;
    _capacity = 0;
    _length = 0;
    _position = 0;
    _growthStep = 0;
}

void DruMemoryStream::assign(const DruMemoryStream& other)
{
    if (&other == this)
        return;
    release();
    if (other.ownsBuffer()) {
        init(other._capacity, other._growable, other._maximum, other._zeroFill);
        // init() took the whole capacity as the step. A source started at 32 and grown to 96 must
        // pass on 32, or the copy would grow by 96.
        _growthStep = other._growthStep;
        // Copies the whole capacity, not just the length, because reads may go up to the capacity.
        copyBytes(_buffer, other._buffer, other._capacity);
    } else {
        _buffer = other._buffer;
        _capacity = other._capacity;
        _growthStep = 0;
        _growable = false;
        _zeroFill = false;
        _maximum = 0;
    }
    _position = 0;
    _length = other._length;
}

uint64_t DruMemoryStream::capacityFor(uint64_t needed) const
{
    if (_capacity >= needed || _growthStep == 0 || !_growable) return _capacity;
    // Always at least one byte more than needed: step 32 needing 64 gives 96.
    uint64_t newCapacity = static_cast<uint64_t>(_growthStep) * (needed / _growthStep + 1);
    // The maximum cuts the rounded size only while the need still fits. With step 32 and maximum
    // 80, a need of 64 gives 80 instead of 96; a need of 90 gives 96, which reallocIfNeeded() then
    // rejects.
    return _maximum != 0 && _maximum < newCapacity && _maximum >= needed ? _maximum : newCapacity;
}

void DruMemoryStream::reallocIfNeeded(uint64_t needed)
{
    if (_capacity >= needed)
        return;
    if (_growthStep == 0 || !_growable)
        throwRange(u"MemoryStream::reallocIfNeeded()", _capacity, needed);
    uint64_t newCapacity = capacityFor(needed);
    if (_maximum != 0 && _maximum < newCapacity) {
        if (_maximum < needed)
            throwRange(u"MemoryStream::reallocIfNeeded()", _maximum, needed);
        newCapacity = _maximum;
    }
    // Rounding up can pass 32 bits even when the need itself fits, so this is checked before the
    // cast below, which would wrap to a small size.
    if (newCapacity > kMaxSize)
        throwRange(u"MemoryStream::reallocIfNeeded()", _capacity, needed);
    uint32_t size = static_cast<uint32_t>(newCapacity);
    // The new block is obtained before the old one is touched, so a failed allocation leaves the
    // buffer and capacity as they were.
    uint8_t* block = allocate(size);
    if (!block)
        throw DruBadAllocException(DruString(u"DruMemoryStream::reallocIfNeeded()"), size);
    if (_zeroFill)
        std::memset(block, 0, size);
    if (_buffer) {
        copyBytes(block, _buffer, _capacity);
        deallocate(_buffer);
    }
    _buffer = block;
    _capacity = size;
}

void DruMemoryStream::read(void* destination, uint32_t n)
{
    // Added in 64 bits, since a position near the 32-bit limit could otherwise wrap to a small end
    // and pass the check.
    uint64_t end = static_cast<uint64_t>(_position) + n;
    if (end > _capacity)
        throwRange(u"MemoryStream", _capacity, end);
    copyBytes(destination, _buffer + _position, n);
    _position += n;
}

void DruMemoryStream::write(const void* source, uint32_t n)
{
    reallocIfNeeded(static_cast<uint64_t>(_position) + n);
    copyBytes(_buffer + _position, source, n);
    advance(n);
}

void DruMemoryStream::fill(uint8_t byte, uint32_t n)
{
    reallocIfNeeded(static_cast<uint64_t>(_position) + n);
    if (n != 0)
        std::memset(_buffer + _position, byte, n);
    _position += n;
    if (_length < _position)
        _length = _position;
}

void DruMemoryStream::reset()
{
    _length = 0;
    _position = 0;
    _savedPosition = 0;
}

// Checks the 32-bit limit but not the capacity, so the position may end up beyond the buffer. A
// read there fails its range check, and a write has to grow the buffer first.
void DruMemoryStream::advance(uint32_t n)
{
    uint64_t end = static_cast<uint64_t>(_position) + n;
    if (end > kMaxSize)
        throwRange(u"MemoryStream", _capacity, end);
    _position = static_cast<uint32_t>(end);
    if (_length < _position)
        _length = _position;
}

void DruMemoryStream::writeToStream(DruStream& stream)
{
    stream.writeUint32(_length);
    if (_length != 0)
        stream.write(_buffer, _length);
}

// The announced size is checked against what the source still holds before anything is
// allocated, so a corrupt or hostile size cannot force a huge allocation.
void DruMemoryStream::readFromStream(DruStream& stream)
{
    uint32_t n = 0;
    stream.readUint32(n);
    if (n > stream.available())
        throwRange(u"MemoryStream", stream.length(), static_cast<uint64_t>(stream.position()) + n);
    if (!isValid())
        init(n, true, 0, false);
    reallocIfNeeded(static_cast<uint64_t>(n) + _position);
    if (n != 0)
        stream.read(_buffer, n);
    _length = n;
    _position = 0;
}

void DruMemoryStream::writeToArchive(DruArchive& archive)
{
    archive.writeUInt32(1, _length);
    archive.writeBinary(2, _buffer, _length);
}

void DruMemoryStream::readFromArchive(DruArchive& archive)
{
    uint32_t n = 0;
    if (!archive.readUInt32(1, n))
        return;
    std::vector<uint8_t> bytes;  // bounded by the archive's own data
    // Both keys must be present and agree on the size before the buffer is touched, so a rejected
    // archive leaves the stream as it was.
    if (!archive.readBinary(2, bytes) || bytes.size() != n)
        return;
    if (!isValid())
        init(n, true, 0, false);
    reallocIfNeeded(static_cast<uint64_t>(n) + _position);
    if (n != 0)
        copyBytes(_buffer, bytes.data(), n);
    _length = n;
    _position = 0;
}

} // namespace Uvra
