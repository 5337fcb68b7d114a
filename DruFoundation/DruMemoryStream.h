#pragma once

#include <cstdint>

#include "DruStream.h"

namespace Uvra {

// Byte buffer with a length (bytes written) and a position, in one of two modes:
// - owned (init, initWithAllocator, assign of an owned stream): the stream allocates the buffer,
//   frees it in release(), and, when growable, grows it in whole multiples of the initial size
//   (growthStep) up to an optional maximum;
// - attached (attach, assign of an attached stream): the buffer belongs to someone else, must
//   outlive its use here, and is never grown or freed by the stream.
// Reads are checked against the capacity, not the length. Position and growth arithmetic is done
// in 64 bits: a request beyond 4 GiB is a range error, never a short copy. Errors leave the
// stream unchanged. Not synchronised: one thread at a time.
class DruMemoryStream : public DruStream {
public:
    using AllocateHook = void* (*)(uint32_t size);
    using FreeHook = void (*)(void* block);
    using CopyHook = void (*)(void* destination, const void* source, uint32_t n);

    DruMemoryStream() = default;
    DruMemoryStream(const DruMemoryStream& other);
    DruMemoryStream& operator=(const DruMemoryStream& other);
    ~DruMemoryStream() override;

    // Allocates an owned buffer of size bytes (none when size is 0: such a stream cannot grow).
    // An owned buffer held before is released first. maximum 0 = no maximum.
    // Throws DruBadAllocException "DruMemoryStream::init()" when the allocation fails.
    void init(uint32_t size, bool growable, uint32_t maximum, bool zeroFill);
    void initWithAllocator(uint32_t size, bool growable, AllocateHook allocateHook, FreeHook freeHook,
                           CopyHook copyHook, uint32_t maximum, bool zeroFill);
    // Wraps memory owned elsewhere (released first if this stream owned a buffer).
    void attach(void* buffer, uint32_t capacity, uint32_t length);
    // Frees an owned buffer; afterwards the stream holds nothing.
    void release();
    // Copies an owned buffer whole (capacity, flags and bytes) or shares an attached one.
    void assign(const DruMemoryStream& other);
    // Makes capacity >= needed, growing by the growth rule; a range error when not allowed.
    void reallocIfNeeded(uint64_t needed);
    // The capacity reallocIfNeeded would leave for that need (the current one when it suffices).
    uint64_t capacityFor(uint64_t needed) const;

    bool isValid() const override { return _buffer != nullptr; }
    uint32_t length() const override { return _length; }
    uint32_t position() const override { return _position; }
    void setPosition(uint32_t position) override { _position = position; }
    void read(void* destination, uint32_t n) override;
    void write(const void* source, uint32_t n) override;
    void fill(uint8_t byte, uint32_t n) override;
    void reset() override;
    // Moves the position on by n; the length follows when the position passes it.
    virtual void advance(uint32_t n);

    void writeToStream(DruStream& stream) override;
    void readFromStream(DruStream& stream) override;
    // Archive form: key 1 the length as UINT32, key 2 the bytes as BINARY.
    void writeToArchive(DruArchive& archive) override;
    void readFromArchive(DruArchive& archive) override;

    uint8_t* buffer() { return _buffer; }
    const uint8_t* buffer() const { return _buffer; }
    uint32_t capacity() const { return _capacity; }
    uint32_t growthStep() const { return _growthStep; }
    bool isGrowable() const { return _growable; }
    bool isZeroFill() const { return _zeroFill; }
    uint32_t maximum() const { return _maximum; }
    bool ownsBuffer() const { return _growthStep != 0 && _buffer != nullptr; }
    // Sets the length directly (for code that filled the buffer itself); not checked.
    void setLength(uint32_t length) { _length = length; }

private:
    uint8_t* allocate(uint32_t size);
    void deallocate(uint8_t* block);
    void copyBytes(void* destination, const void* source, uint32_t n);

    uint8_t* _buffer = nullptr;
    uint32_t _capacity = 0;
    uint32_t _length = 0;
    uint32_t _position = 0;
    uint32_t _growthStep = 0; // 0 = attached or empty: never grown, never freed
    bool _growable = false;
    bool _zeroFill = false;
    uint32_t _maximum = 0;    // 0 = no maximum
    AllocateHook _allocateHook = nullptr;
    FreeHook _freeHook = nullptr;
    CopyHook _copyHook = nullptr;
};

} // namespace Uvra
