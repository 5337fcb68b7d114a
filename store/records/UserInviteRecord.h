#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// One invitation of a console user (a TB_USER_INVITE row); a plain value, copied member-wise.
struct UserInviteRecord {
    DruString leading;  // carried along; no reader fills it
    DruString LOGIN_ID;
    DruString EMAIL_ADDRESS;
    int32_t USER_ROLE = 0;
    DruString FULL_NAME;
    DruString TOKEN;
    DruString HOST_USER;
};

}  // namespace Uvra
