#pragma once

#include <array>

#include "DruString.h"

namespace Uvra {

// One TB_PRINTER_DIPSWITCH row without its key: switch n_m of the table is field SW_n_m
// (a column name cannot start a C++ name).
struct DipSwitchRecord {
    DruString SW_1_1, SW_1_2, SW_1_3, SW_1_4, SW_1_5, SW_1_6, SW_1_7, SW_1_8;
    DruString SW_2_1, SW_2_2, SW_2_3, SW_2_4, SW_2_5, SW_2_6, SW_2_7, SW_2_8;

    static constexpr size_t SWITCH_COUNT = 16;
    // The switches in column order, with their column names ("1_1" to "2_8").
    static constexpr std::array<DruString DipSwitchRecord::*, SWITCH_COUNT> FIELDS = {
        &DipSwitchRecord::SW_1_1, &DipSwitchRecord::SW_1_2, &DipSwitchRecord::SW_1_3,
        &DipSwitchRecord::SW_1_4, &DipSwitchRecord::SW_1_5, &DipSwitchRecord::SW_1_6,
        &DipSwitchRecord::SW_1_7, &DipSwitchRecord::SW_1_8, &DipSwitchRecord::SW_2_1,
        &DipSwitchRecord::SW_2_2, &DipSwitchRecord::SW_2_3, &DipSwitchRecord::SW_2_4,
        &DipSwitchRecord::SW_2_5, &DipSwitchRecord::SW_2_6, &DipSwitchRecord::SW_2_7,
        &DipSwitchRecord::SW_2_8};
    static constexpr std::array<const char*, SWITCH_COUNT> COLUMNS = {
        "1_1", "1_2", "1_3", "1_4", "1_5", "1_6", "1_7", "1_8",
        "2_1", "2_2", "2_3", "2_4", "2_5", "2_6", "2_7", "2_8"};
};

}  // namespace Uvra
