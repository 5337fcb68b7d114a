#pragma once

#include <cstdint>

#include "DruString.h"
#include "DruTime.h"

namespace Uvra {

// The one TB_SMTP row: the mail server the notifications go through.
struct SmtpSettings {
    uint32_t ID = 0;
    DruString HOST;
    int32_t PORT = 0;
    DruString USERNAME;
    DruString PASSWORD;
    DruString FROM_ADDRESS;
    int32_t ENABLE_SSL = 0;
    int32_t REQUIRE_AUTH = 0;
    DruString REGUSER;
    DruTime REGDATE{DruTime::INVALID};
    DruString MODUSER;
    DruTime MODDATE{DruTime::INVALID};
};

}  // namespace Uvra
