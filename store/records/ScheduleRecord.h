#pragma once

#include <cstdint>
#include <vector>

#include "DruString.h"
#include "DruTime.h"

namespace Uvra {

// One TB_SCHEDULE row (the table stamps CREATE_DATE and LAST_MODIFY_DATE itself) with the
// profile, resources and tags a schedule request names. Request keys in comments.
struct ScheduleRecord {
    uint64_t SCHEDULE_KEY = 0;                  // "schedule_id"
    DruString NAME;                             // "name"
    DruString SCHEDULE_SRC;                     // "src"
    DruString SCHEDULE_DEST;                    // "dest"
    DruString SCHEDULE_REPEAT;                  // "repeat": "poweron", "once" or "repeat"
    DruString FREQUENCY;                        // "frequency"
    DruString DAYS;                             // "days"
    DruString MONTHS;                           // "months"
    DruString DAY_OF_MONTH;                     // "day_of_month"
    DruTime SCHEDULE_TIME{DruTime::INVALID};    // "schedule_date"
    DruTime SCHEDULE_START{DruTime::INVALID};   // "start_date"
    DruTime SCHEDULE_END{DruTime::INVALID};     // "end_date"
    DruString DESCRIPTION;                      // "description"
    uint64_t profileKey = 0;                    // "profile_id"
    DruString loginId;                          // "login_id"
    std::vector<uint32_t> resourceIds;          // "resource_id"
    std::vector<uint32_t> tagIds;               // "tag_id"
};

}  // namespace Uvra
