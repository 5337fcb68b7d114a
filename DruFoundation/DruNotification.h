#pragma once

#include <cstdint>

#include "DruObject.h"
#include "DruString.h"

namespace Uvra {

// One notification: a name, the object that posts it and an optional pointer-sized value.
// Made for a single post; it refers to the sender without owning it.
class DruNotification : public DruObject {
public:
    DruNotification(const DruString& name, DruObject* sender, uintptr_t userValue = 0);
    ~DruNotification() override = default;

    const DruString& name() const { return _name; }
    DruObject* sender() const { return _sender; }
    uintptr_t userValue() const { return _userValue; }

    // "name":sender (0xuserValue), with the low 32 bits of the value.
    DruString toString() const override;

private:
    DruString _name;
    DruObject* _sender;
    uintptr_t _userValue;
};

} // namespace Uvra
