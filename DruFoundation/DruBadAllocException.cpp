/*
 * Keeps the failed allocation's size inside the exception and points the base class's detail
 * pointer at that member. Since the base copies the bare pointer, copy and assignment aim it at
 * the copy's own record again, or at null when the source had none.
 */
#include "DruBadAllocException.h"

namespace Uvra {

DruBadAllocException::DruBadAllocException(const DruString& message, int32_t code, const Detail* detail)
    : DruException(message, code, nullptr) {
    // Without a detail the size stays 0 and hasDetail() is false, so toString() falls back to the
    // base form.
    if (detail) {
        _alloc = *detail;
        setDetail(&_alloc);
    }
}

DruBadAllocException::DruBadAllocException(const DruString& message, uint32_t allocSize)
    : DruException(message, 0, nullptr), _alloc{allocSize} {
    setDetail(&_alloc);
}

DruBadAllocException::DruBadAllocException(const DruBadAllocException& other)
    : DruException(other), _alloc(other._alloc) {
    setDetail(other.hasDetail() ? &_alloc : nullptr);
}

DruBadAllocException& DruBadAllocException::operator=(const DruBadAllocException& other) {
    DruException::operator=(other);
    _alloc = other._alloc;
    // Must follow the base assignment, which has just stored a pointer into other.
    setDetail(other.hasDetail() ? &_alloc : nullptr);
    return *this;
}

DruBadAllocException::~DruBadAllocException() = default;

DruObject* DruBadAllocException::clone() const { return new DruBadAllocException(*this); }

DruString DruBadAllocException::toString() const {
    if (!hasDetail()) return baseString();
    return DruString::withFormat(u"\"%@\", allocSize=%u", message(), _alloc.allocSize);
}

} // namespace Uvra
