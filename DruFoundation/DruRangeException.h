#pragma once

#include "DruException.h"

namespace Uvra {

// A position outside [min, max]; max is one less than the size tested against.
class DruRangeException : public DruException {
public:
    struct Detail {
        int32_t min = 0;
        int32_t max = 0;
        int32_t index = 0;
    };

    // The detail is copied; a null detail gives the base description.
    DruRangeException(const DruString& message, int32_t code, const Detail* detail);
    DruRangeException(const DruString& message, int32_t min, int32_t max, int32_t index);
    DruRangeException(const DruRangeException& other);
    DruRangeException& operator=(const DruRangeException& other);
    ~DruRangeException() override;

    DruObject* clone() const override;
    // "\"message\", index in [min, max]"
    DruString toString() const override;

    bool hasDetail() const { return detail() != nullptr; }
    int32_t min() const { return _range.min; }
    int32_t max() const { return _range.max; }
    int32_t index() const { return _range.index; }

private:
    Detail _range;
};

} // namespace Uvra
