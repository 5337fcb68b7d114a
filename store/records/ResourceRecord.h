#pragma once

#include <cstdint>

#include "DruString.h"
#include "DruTime.h"

namespace Uvra {

// One TB_RESOURCE row; ID is the table's AUTO_INCREMENT id.
struct ResourceRecord {
    uint32_t ID = 0;
    int32_t TYPE = 0;  // 3 firmware, 4 image, 5 font, 6 template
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

}  // namespace Uvra
