/*
 * setValue reads eight raw bytes, so callers must point at an int64_t, not an int.
 */
#include "DBInt.h"

#include <cstring>

namespace Uvra {

DBInt::DBInt(int64_t value) : DBData(TYPE_INT), _value(value) {}

DBInt::~DBInt() = default;

void DBInt::setValue(const void* value) {
    if (value) std::memcpy(&_value, value, sizeof _value);
}

void* DBInt::value() { return &_value; }

}  // namespace Uvra
