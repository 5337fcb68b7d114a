/*
 * Defines the exception's members out of line; clone returns a heap copy that the caller must
 * release.
 */
#include "InvalidHandleException.h"

namespace Uvra {

InvalidHandleException::InvalidHandleException(const DruString& message) : TrevikException(message) {}

InvalidHandleException::~InvalidHandleException() = default;

DruObject* InvalidHandleException::clone() const { return new InvalidHandleException(*this); }

} // namespace Uvra
