#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// One TB_USER_TAG_NOTIFY row: a user who gets notification mail for the printers of a tag.
struct UserTagNotifyEntry {
    uint32_t tagKey = 0;
    DruString userId;  // the user's login id
};

}  // namespace Uvra
