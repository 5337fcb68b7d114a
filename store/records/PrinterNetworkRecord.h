#pragma once

#include <cstdint>

#include "DruString.h"

namespace Uvra {

// One TB_PRINTER_NETWORK row without its key (field order differs from the table's columns).
struct PrinterNetworkRecord {
    DruString NETWORK_TYPE = u"none";
    bool DHCP = false;
    DruString IP_ADDRESS;
    DruString SUBNET;
    DruString GATEWAY;
    uint16_t PORT_NUMBER = 9100;
    uint32_t INACTIVITY_TIME = 0;
    DruString SSID;
    DruString WLAN_MODE;
    DruString AUTHENTICATION;
    DruString ENCRYPTION;
    DruString WEP_64_KEY;
    DruString WLAN_KEY;
    DruString EAP_MODE;
    DruString EAP_ID;
    DruString EAP_PASSWORD;
    DruString RF_MODE;
    DruString FW_VERSION;
    DruString MAC_ADDRESS;
    DruString SYSTEM_ID = u"admin";
    DruString SYSTEM_PASSWORD = defaultSystemPassword();
    DruString DNS = u"8.8.8.8";

    // The printers' default administrator password, which new records start with. The
    // deployment configures it at start-up; nothing is built in, so it is empty until set.
    // Both calls are safe from any thread.
    static void setDefaultSystemPassword(const DruString& password);
    static DruString defaultSystemPassword();
};

}  // namespace Uvra
