#pragma once

#include "DruString.h"

namespace Uvra {

// One TB_IPLOCATION row: the location text of a printer address.
struct IpLocationEntry {
    DruString IP;
    DruString LOCATION;
};

}  // namespace Uvra
