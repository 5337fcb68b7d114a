/*
 * Keeps the message in the base class and the number beside it; clone returns a new heap copy of
 * both.
 */
#include "QueueOverflowException.h"

namespace Uvra {

QueueOverflowException::QueueOverflowException(const DruString& message, int32_t value)
    : TrevikException(message), _value(value)
{
}

QueueOverflowException::~QueueOverflowException() = default;

DruObject* QueueOverflowException::clone() const { return new QueueOverflowException(*this); }

} // namespace Uvra
