#pragma once

#include <vector>

#include "DruString.h"

namespace Uvra {

// One kind of peripheral a gateway reports: reports and requests name it by key, records
// store its display name.
struct PeripheralTypeEntry {
    DruString key;
    DruString displayName;

    // The 11 kinds, in lookup order; made once on first use and never changed.
    static const std::vector<PeripheralTypeEntry>& table();
};

}  // namespace Uvra
