/*
 * Declares the exception for a failed allocation, which owns its detail record so that copies
 * outlive the original.
 */
#pragma once

#include "DruException.h"

namespace Uvra {

// An allocation of allocSize bytes that failed.
class DruBadAllocException : public DruException {
public:
    struct Detail {
        uint32_t allocSize = 0;
    };

    DruBadAllocException(const DruString& message, int32_t code, const Detail* detail);
    DruBadAllocException(const DruString& message, uint32_t allocSize);
    DruBadAllocException(const DruBadAllocException& other);
    DruBadAllocException& operator=(const DruBadAllocException& other);
    ~DruBadAllocException() override;

    DruObject* clone() const override;
    // "\"message\", allocSize=N"
    DruString toString() const override;

    bool hasDetail() const { return detail() != nullptr; }
    // Gives 0 when no detail was supplied; hasDetail() tells this from a recorded size of 0.
    uint32_t allocSize() const { return _alloc.allocSize; }

private:
    // The base's detail pointer is either null or the address of this member.
    Detail _alloc;
};

} // namespace Uvra
