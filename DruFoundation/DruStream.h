#pragma once

#include <cstdint>

#include "DruObject.h"

namespace Uvra {

// Abstract byte stream: a position in a sequence of bytes, virtual read and write, and typed
// readers and writers in the stream's byte order (0 = little-endian, the default; anything else
// = big-endian). The typed operations are built on read and write, so a subclass's limits and
// errors apply to them unchanged. Not synchronised: one thread at a time.
class DruStream : public DruObject {
public:
    DruStream() = default;
    ~DruStream() override = default;

    virtual bool isValid() const = 0;
    // Bytes between the position and the length (0 when the position lies beyond the length).
    virtual uint32_t available() const;
    virtual uint32_t length() const = 0;
    virtual uint32_t position() const = 0;
    virtual void setPosition(uint32_t position) = 0;
    virtual void read(void* destination, uint32_t n) = 0;
    virtual void write(const void* source, uint32_t n) = 0;
    virtual void fill(uint8_t byte, uint32_t n) = 0;
    virtual void reset() = 0;

    void setByteOrder(uint8_t order);
    uint8_t byteOrder() const { return _byteOrder; }
    bool swaps() const { return _swap != 0; }

    // A position a subclass remembers while it peeks at a header; reset() clears it.
    uint32_t savedPosition() const { return _savedPosition; }
    void setSavedPosition(uint32_t position) { _savedPosition = position; }

    void readUint8(uint8_t& value) { read(&value, 1); }
    void readUint8(int8_t& value) { read(&value, 1); }
    void readUint16(uint16_t& value);
    void readUint16(int16_t& value);
    void readUint32(uint32_t& value);
    void readUint32(int32_t& value);
    void readUint64(uint64_t& value);
    void readUint64(int64_t& value);
    void readFloat32(float& value);
    void readFloat64(double& value);
    void readUint16s(uint16_t* values, uint32_t count);
    void readUint32s(uint32_t* values, uint32_t count);
    void readUint64s(uint64_t* values, uint32_t count);
    void readFloat32s(float* values, uint32_t count);
    void readFloat64s(double* values, uint32_t count);
    void readBytes(void* destination, uint32_t n) { read(destination, n); }

    void writeUint8(uint8_t value) { write(&value, 1); }
    void writeUint16(uint16_t value);
    void writeUint32(uint32_t value);
    void writeUint64(uint64_t value);
    void writeFloat32(float value);
    void writeFloat64(double value);
    void writeUint16s(const uint16_t* values, uint32_t count);
    void writeUint32s(const uint32_t* values, uint32_t count);
    void writeUint64s(const uint64_t* values, uint32_t count);
    void writeFloat32s(const float* values, uint32_t count);
    void writeFloat64s(const double* values, uint32_t count);
    void writeBytes(const void* source, uint32_t n) { write(source, n); }

protected:
    uint32_t _savedPosition = 0;

private:
    template <typename T> void readValue(T& value);
    template <typename T> void writeValue(T value);
    template <typename T> void readArray(T* values, uint32_t count);
    template <typename T> void writeArray(const T* values, uint32_t count);

    uint8_t _byteOrder = 0;
    uint8_t _swap = 0;
};

} // namespace Uvra
