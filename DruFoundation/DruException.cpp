/*
 * Carries a message, a code and an untyped detail pointer, and saves the first two to archives and
 * streams. The detail is not saved, and reading leaves the current pointer as it was.
 */
#include "DruException.h"

#include "DruArchive.h"
#include "DruStream.h"

namespace Uvra {

DruException::DruException(const DruString& message, int32_t code, const void* detail)
    : _message(message), _code(code), _detail(detail) {}

// Copies the detail address, not the record behind it; a subclass that owns its record must call
// setDetail() afterwards, as DruBadAllocException does.
DruException::DruException(const DruException& other)
    : DruObject(other), _message(other._message), _code(other._code), _detail(other._detail) {}

DruException& DruException::operator=(const DruException& other) {
    _message = other._message;
    _code = other._code;
    _detail = other._detail;
    return *this;
}

DruException::~DruException() = default;

DruObject* DruException::clone() const { return new DruException(*this); }

DruString DruException::baseString() const {
    // Shows the low 32 bits of the detail address, or 0x0 without a detail.
    return DruString::withFormat(u"\"%@\", %d, 0x%x", _message, _code,
                                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(_detail)));
}

DruString DruException::toString() const { return baseString(); }

// Archive form: key 1 the message as an object, key 2 the code as INT32.
void DruException::writeToArchive(DruArchive& archive) {
    archive.writeObject(1, _message);
    archive.writeInt32(2, _code);
}

void DruException::readFromArchive(DruArchive& archive) {
    archive.readObject(1, _message);
    archive.readInt32(2, _code);
}

void DruException::writeToStream(DruStream& stream) {
    // The stream has no keys, so readFromStream() must take message and code in this same order.
    _message.writeToStream(stream);
    stream.writeUint32(static_cast<uint32_t>(_code));
}

void DruException::readFromStream(DruStream& stream) {
    _message.readFromStream(stream);
    stream.readUint32(_code);
}

} // namespace Uvra
