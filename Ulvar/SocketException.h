#pragma once

#include <cstdint>

#include "DruException.h"
#include "DruString.h"

namespace Uvra {

// A failed socket call: the message names the operation, the code is the Winsock-style code of
// the failure (SocketApiWrapper::winsockCode), the system text describes it.
class SocketException : public DruException {
public:
    // Message "SocketException"; text null: the system's text for the code.
    SocketException(int32_t code, const char* text);
    SocketException(int32_t code, const char* text, const DruString& operation);
    SocketException(const SocketException& other) = default;
    SocketException& operator=(const SocketException& other) = default;
    ~SocketException() override;

    DruObject* clone() const override;
    // "\"<operation> - <system text>\", <code>"
    DruString toString() const override;

    const DruString& systemText() const { return _systemText; }

private:
    DruString _systemText;
};

}  // namespace Uvra
