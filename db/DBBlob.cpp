/*
 * Allocates size + 1 zeroed bytes once and keeps that buffer, so a new value never moves the
 * pointer that value() handed out.
 */
#include "DBBlob.h"

#include <cstring>

namespace Uvra {

DBBlob::DBBlob(const char* bytes, size_t size) : DBData(TYPE_BLOB), _buffer(new char[size + 1]()) {
    if (bytes && size > 0) std::memcpy(_buffer, bytes, size);
    _size = static_cast<int32_t>(size);
}

DBBlob::~DBBlob() { delete[] _buffer; }

void DBBlob::setValue(const void* value) {
    if (!value) return;
    size_t capacity = static_cast<size_t>(_size);
    const char* text = static_cast<const char*>(value);
    size_t n = strnlen(text, capacity);
    std::memmove(_buffer, text, n);
    // Clears the old tail too: "ab" in a 5-byte cell leaves four zeros.
    std::memset(_buffer + n, 0, capacity + 1 - n);
}

void* DBBlob::value() { return _buffer; }

}  // namespace Uvra
