/*
 * Carries the bounds and the index of a failed range check inside the exception itself. The base
 * class's detail pointer is aimed at the object's own _range, or is null when no range was given,
 * and toString chooses its form by that.
 */
#include "DruRangeException.h"

namespace Uvra {

DruRangeException::DruRangeException(const DruString& message, int32_t code, const Detail* detail)
    : DruException(message, code, nullptr) {
    if (detail) {
        _range = *detail;
        setDetail(&_range);
    }
}

DruRangeException::DruRangeException(const DruString& message, int32_t min, int32_t max, int32_t index)
    : DruException(message, 0, nullptr), _range{min, max, index} {
    setDetail(&_range);
}

DruRangeException::DruRangeException(const DruRangeException& other)
    : DruException(other), _range(other._range) {
    // Each copy must point at its own _range, as a pointer into the other object would dangle once
    // that is destroyed.
    setDetail(other.hasDetail() ? &_range : nullptr);
}

DruRangeException& DruRangeException::operator=(const DruRangeException& other) {
    DruException::operator=(other);
    _range = other._range;
    setDetail(other.hasDetail() ? &_range : nullptr);
    return *this;
}

DruRangeException::~DruRangeException() = default;

DruObject* DruRangeException::clone() const { return new DruRangeException(*this); }

DruString DruRangeException::toString() const {
    // Without a detail the numbers describe no real check.
    if (!hasDetail()) return baseString();
    return DruString::withFormat(u"\"%@\", %d in [%d, %d]", message(), _range.index, _range.min, _range.max);
}

} // namespace Uvra
