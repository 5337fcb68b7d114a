#pragma once

#include <cstdint>
#include <vector>

#include "DruString.h"

namespace Uvra {

// The tags a push goes to: with the mode word "and" only printers that carry every listed tag
// (in the listed order) are chosen; any other word chooses printers that carry any of them.
struct TagSelection {
    DruString mode;
    std::vector<uint32_t> tagIds;
};

}  // namespace Uvra
