#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// One notification mail queued by the device server for the mail sender.
struct NotifyMailItem {
    NotifyMailItem();

    uint64_t printerKey = 0;  // the printer's RECORD_KEY
    DruString printerName;
    DruString location;
    DruString serialNumber;
    DruString ipAddress;      // IPV4_INTERNAL_ADDRESS
    DruString userId;         // login id of the subscribed user
    DruString email;
    int32_t tagKey = 0;       // the subscription's tag
    DruString status;         // the new status word ("offline" when the printer went offline)
    uint32_t createdAt = 0;   // local time of construction, seconds since 1970-01-01
};

}  // namespace Uvra
