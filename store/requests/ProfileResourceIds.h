#pragma once

#include <cstdint>
#include <vector>

namespace Uvra {

// One profile and the resources a request attaches to it or detaches from it.
struct ProfileResourceIds {
    uint64_t profileKey = 0;            // "profile_id"
    std::vector<uint32_t> resourceIds;  // "resource_id", in body order
};

}  // namespace Uvra
