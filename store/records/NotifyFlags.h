#pragma once

#include <array>
#include <cstddef>

#include "DruString.h"

namespace Uvra {

// The notification switches of the mail settings, each "Y" or "N" ("N" at construction).
// Entry 0 is the switch "notify on/off"; entries 1 to 14 are the notification keys "all",
// "normal", "paper empty", "cover open", "cutter jam", "ribbon out", "autosensing error",
// "tph overheat", "motor overheat", "battery overheat", "standby", "battery low", "near end",
// "offline", in that order.
struct NotifyFlags {
    static constexpr size_t COUNT = 15;
    std::array<DruString, COUNT> entries;

    NotifyFlags() { entries.fill(DruString(u"N")); }
};

}  // namespace Uvra
