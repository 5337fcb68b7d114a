#pragma once

#include "DruException.h"

namespace Uvra {

// A text that does not convert to the requested number; it has no detail.
class DruBadCastException : public DruException {
public:
    explicit DruBadCastException(const DruString& message, int32_t code = 0);
    DruBadCastException(const DruBadCastException& other) = default;
    DruBadCastException& operator=(const DruBadCastException& other) = default;
    ~DruBadCastException() override;

    DruObject* clone() const override;
};

} // namespace Uvra
