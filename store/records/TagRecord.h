#pragma once

#include <cstdint>

#include "DruString.h"
#include "DruTime.h"

namespace Uvra {

// One TB_TAG row with the acting user of the request that names it. Request keys in comments.
struct TagRecord {
    uint32_t ID = 0;                        // "id"
    DruString NAME;                         // "name"
    DruString DESCRIPTION;                  // "description"
    DruString REGUSER;                      // "reguser"
    DruTime REGDATE{DruTime::INVALID};
    DruString MODUSER;                      // "moduser"
    DruTime MODDATE{DruTime::INVALID};
    DruString loginId;                      // "login_id" of the request
};

}  // namespace Uvra
