#pragma once

#include <cstdint>

#include "DruString.h"
#include "DruTime.h"

namespace Uvra {

// One TB_RESOURCE row; ID is the table's AUTO_INCREMENT id.
struct ResourceRecord {
    static constexpr int32_t TYPE_FIRMWARE = 3;
    static constexpr int32_t TYPE_IMAGE = 4;
    static constexpr int32_t TYPE_FONT = 5;
    static constexpr int32_t TYPE_TEMPLATE = 6;
    static constexpr int32_t TYPE_CONFIGURATION_FILE = 7;

    uint32_t ID = 0;
    int32_t TYPE = 0;  // one of the TYPE_ values
    DruString UPLOAD_NAME;
    DruString ORIGINAL_NAME;
    DruString FRIENDLY_NAME;
    DruString PATH;
    uint32_t SIZE = 0;
    uint32_t PCX_SIZE = 0;
    DruTime LAST_MODIFY_DATE{DruTime::INVALID};  // not filled from the table
    DruString DESCRIPTION;
    uint32_t CHK_DITHER = 0;
    DruString PREVIEW_NAME;
    uint32_t NV_SIZE = 0;
    DruString loginId;  // the acting user of a request, for the event log
};

// The display word of a resource type (string-table text 100 + type: "firmware", "image",
// "font", "template", "configuration file"); empty for a type without one.
DruString resourceTypeName(int32_t type);

}  // namespace Uvra
