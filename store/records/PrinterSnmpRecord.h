#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// One TB_PRINTER_SNMP row without its key. The flag texts keep the printer's own words.
struct PrinterSnmpRecord {
    DruString ENABLE = u"n";
    DruString READKEY;
    DruString RWKEY;
    DruString TRAP_ENABLE = u"n";
    DruString TRAP_IP;
    DruString TRAP_KEY;
    DruString V3_SUPPORT = u"n";
    DruString V3_NAME;
    DruString V3_AUTHEN_PWD;
    DruString V3_PRIVACY_PWD;
    uint32_t V3_AUTHEN_PROTOCOL = 0;
    uint32_t V3_PRIVACY_PROTOCOL = 0;
    DruString V3_ENABLE = u"n";
    DruString TRAP_SUPPORT = u"n";
};

}  // namespace Uvra
