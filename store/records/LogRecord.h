#pragma once

#include <cstdint>

#include "DruString.h"
#include "DruTime.h"

namespace Uvra {

// One TB_LOG row. LOG_USER 0 means no acting user (the row is written without the column).
struct LogRecord {
    uint32_t ID = 0;
    uint32_t SUB_ID = 0;
    DruTime LOG_TIME{DruTime::INVALID};  // the table's default stamps the row
    int32_t LOG_TYPE = 0;
    uint64_t LOG_USER = 0;
    DruString LOG_IP;
    DruString LOG_CONTENT;
    uint64_t RELATED_ID = 0;
    uint64_t PRINTER_ID = 0;
    uint64_t PROFILE_ID = 0;
    uint64_t SCHEDULE_ID = 0;
    uint32_t TAG_ID = 0;
    uint32_t RESOURCE_ID = 0;
    uint64_t BATTERY_ID = 0;
};

}  // namespace Uvra
