#pragma once

#include <cstdint>

#include "DruString.h"
#include "DruTime.h"

namespace Uvra {

// One TB_PROFILE row (PROFILE_DESC comes before MODEL here, unlike the table).
struct ProfileRecord {
    uint64_t PROFILE_KEY = 0;
    DruString NAME;
    DruString PROFILE_DESC;
    DruString MODEL;
    int32_t EMULATION = 0;
    int32_t DEVICE_TYPE = -1;
    DruTime CREATE_DATE{DruTime::INVALID};
    DruTime LAST_MODIFY_DATE{DruTime::INVALID};
    DruString COMMAND;
    uint32_t PROFILE_IMAGE = 0xFFFFFFFFu;
    int32_t CONNECTION_TYPE = 0;
    DruString BATTERY_TYPE = u"none";
    DruString SETTING_ENABLE = u"y";
};

}  // namespace Uvra
