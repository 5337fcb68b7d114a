/*
 * An exception pairing a message with an integer; clone lets code that holds only a base pointer
 * copy it without slicing.
 */
#pragma once

#include "TrevikException.h"

#include <cstdint>

namespace Uvra {

// A send the connection's queue refused; the connection stays open.
class QueueOverflowException : public TrevikException {
public:
    // With no arguments, the message names CommonSession::sendPacket and the value is 0.
    explicit QueueOverflowException(const DruString& message = DruString("CommonSession::sendPacket"),
                                    int32_t value = 0);
    QueueOverflowException(const QueueOverflowException& other) = default;
    QueueOverflowException& operator=(const QueueOverflowException& other) = default;
    ~QueueOverflowException() override;
    DruObject* clone() const override;
    int32_t value() const { return _value; }

private:
    int32_t _value = 0;
};

} // namespace Uvra
