/*
 * Keeps text in a zeroed buffer sized once at construction; later values are cut to that length.
 */
#include "DBText.h"

#include <cstring>

namespace Uvra {

DBText::DBText(const char* bytes, size_t length)
    : DBData(TYPE_TEXT), _buffer(new char[length + 1]()), _capacity(length) {
    if (bytes && length > 0) {
        // Text ends at the first NUL: the three bytes 'a', 0, 'b' store "a", with the capacity
        // still 3.
        const void* nul = std::memchr(bytes, 0, length);
        size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : length;
        std::memcpy(_buffer, bytes, n);
    }
}

DBText::~DBText() { delete[] _buffer; }

void DBText::setValue(const void* value) {
    if (!value) return;
    const char* text = static_cast<const char*>(value);
    size_t n = strnlen(text, _capacity);
    std::memmove(_buffer, text, n);
    std::memset(_buffer + n, 0, _capacity + 1 - n);
}

void* DBText::value() { return _buffer; }

}  // namespace Uvra
