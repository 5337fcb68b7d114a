/*
 * Declares the exception for an unwritable response, which handlers of TrevikException also catch.
 */
#pragma once

#include "TrevikException.h"

namespace Uvra {

// A response the session's analyser cannot write.
class UnsupportedPacketTypeException : public TrevikException {
public:
    // The default message names the sending operation, so a throw without arguments still tells
    // where it failed.
    explicit UnsupportedPacketTypeException(const DruString& message = DruString("DruHttpServerFacade::sendHttpResponse"));
    UnsupportedPacketTypeException(const UnsupportedPacketTypeException& other) = default;
    UnsupportedPacketTypeException& operator=(const UnsupportedPacketTypeException& other) = default;
    ~UnsupportedPacketTypeException() override;
    DruObject* clone() const override;
};

} // namespace Uvra
