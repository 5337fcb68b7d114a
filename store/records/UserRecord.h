#pragma once

#include <cstdint>

#include "DruString.h"
#include "DruTime.h"

namespace Uvra {

// One TB_USER row as the user list keeps it (no SESSION_ID, no NOTIFY_YN). Request keys in
// comments; loginId is the acting user of a request, LOGIN_ID the user the row is about.
struct UserRecord {
    uint64_t USER_KEY = 0;                    // "user_key"
    DruString loginId;                        // "login_id"
    DruString LOGIN_ID;                       // "user_id"
    DruString USER_PWD;                       // "pwd"
    DruString EMAIL_ADDRESS;                  // "email"
    int32_t USER_ROLE = -1;                   // "user_role"
    DruTime LAST_LOGIN{DruTime::INVALID};
    DruString LAST_LOGIN_FROM;
    DruString FULL_NAME;                      // "full_name"
    bool ACTIVE = false;                      // "active": true when the number is 1
};

}  // namespace Uvra
