/*
 * Passes a null detail to the base and clones through the copy constructor, keeping the dynamic
 * type.
 */
#include "DruBadCastException.h"

namespace Uvra {

DruBadCastException::DruBadCastException(const DruString& message, int32_t code)
    : DruException(message, code, nullptr) {}

DruBadCastException::~DruBadCastException() = default;

DruObject* DruBadCastException::clone() const { return new DruBadCastException(*this); }

} // namespace Uvra
