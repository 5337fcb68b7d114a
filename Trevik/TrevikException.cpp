/*
 * Builds the exception from its message alone; clone gives a heap copy the caller owns.
 */
#include "TrevikException.h"

namespace Uvra {

TrevikException::TrevikException(const DruString& message) : DruException(message, 0, nullptr) {}

TrevikException::~TrevikException() = default;

DruObject* TrevikException::clone() const { return new TrevikException(*this); }

} // namespace Uvra
