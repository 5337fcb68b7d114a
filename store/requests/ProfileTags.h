#pragma once

#include <cstdint>
#include <vector>

namespace Uvra {

// A profile and the tags whose printers it is applied to.
struct ProfileTags {
    uint64_t profileKey = 0;       // "profile_id"
    std::vector<uint32_t> tagKeys; // "tag_id"
};

}  // namespace Uvra
