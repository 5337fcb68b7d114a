#pragma once

#include "DruException.h"

namespace Uvra {

// Base of the session framework's exceptions; the message names the operation that threw.
class TrevikException : public DruException {
public:
    explicit TrevikException(const DruString& message = DruString("TrevikException"));
    TrevikException(const TrevikException& other) = default;
    TrevikException& operator=(const TrevikException& other) = default;
    ~TrevikException() override;
    DruObject* clone() const override;
};

} // namespace Uvra
