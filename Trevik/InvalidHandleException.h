#pragma once

#include "TrevikException.h"

namespace Uvra {

// A connection handle that names no live connection.
class InvalidHandleException : public TrevikException {
public:
    explicit InvalidHandleException(const DruString& message = DruString("CommonFacade::sessionByHandle"));
    InvalidHandleException(const InvalidHandleException& other) = default;
    InvalidHandleException& operator=(const InvalidHandleException& other) = default;
    ~InvalidHandleException() override;
    DruObject* clone() const override;
};

} // namespace Uvra
