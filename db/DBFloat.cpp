/*
 * Copies the float's raw bytes, so the source needs no alignment; null leaves the number
 * unchanged.
 */
#include "DBFloat.h"

#include <cstring>

namespace Uvra {

DBFloat::DBFloat(float value) : DBData(TYPE_FLOAT), _value(value) {}

DBFloat::~DBFloat() = default;

void DBFloat::setValue(const void* value) {
    if (value) std::memcpy(&_value, value, sizeof _value);
}

void* DBFloat::value() { return &_value; }

}  // namespace Uvra
