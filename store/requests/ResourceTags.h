#pragma once

#include <cstdint>
#include <vector>

#include "DruString.h"

namespace Uvra {

// A resource, the tags whose printers get it, and how the tags combine ("dest").
struct ResourceTags {
    uint32_t resourceKey = 0;       // "resource_id"
    std::vector<uint32_t> tagKeys;  // "tag_id"
    DruString destination;          // "dest"
};

}  // namespace Uvra
