/*
 * Hands the message to TrevikException and copies itself by its own type.
 */
#include "UnsupportedPacketTypeException.h"

namespace Uvra {

UnsupportedPacketTypeException::UnsupportedPacketTypeException(const DruString& message) : TrevikException(message) {}

UnsupportedPacketTypeException::~UnsupportedPacketTypeException() = default;

// Without this override a clone would be sliced to TrevikException.
DruObject* UnsupportedPacketTypeException::clone() const { return new UnsupportedPacketTypeException(*this); }

} // namespace Uvra
