#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "DruString.h"

namespace Uvra {

// Text constants shared by several subsystems, made before main runs and never
// changed. Defined here, low in the build, so that every folder can read them.

// PEM certificate and private key of the web front end, relative to the
// executable's folder.
extern const DruString CERTIFICATE_FILE_NAME;
extern const DruString PRIVATE_KEY_FILE_NAME;

// Label of the one database channel's configuration.
extern const DruString DB_CHANNEL_LABEL;

// Image-file extensions; the resource storage names its conversions after the last six.
extern const DruString IMAGE_EXT_BMP;
extern const DruString IMAGE_EXT_PCX;
extern const DruString IMAGE_EXT_DITHER;
extern const DruString IMAGE_EXT_NDI_PCX;
extern const DruString IMAGE_EXT_NDI;
extern const DruString IMAGE_EXT_ONV;
extern const DruString IMAGE_EXT_NNV;

// The seven capital letters that genuine printers present in the handshake and in
// discovery answers; compared whole and case-sensitively.
extern const DruString DEVICE_VENDOR_WORD;

extern const DruString SORT_ASC;
extern const DruString SORT_DESC;
extern const char16_t HTML_NUMBER_FORMAT[];
extern const DruString PATH_SEPARATOR;
extern const DruString TEMP_KEY_TEXT;

// Message numbers to message names; filled once by the device server's start on
// the service thread, and never read.
extern std::map<uint32_t, DruString> messageNameMap;

// Web command words, matched exactly and case-sensitively.
extern const DruString CMD_LOCALSCAN;
extern const DruString CMD_START;
extern const DruString CMD_STOP;
extern const DruString CMD_LIST;
extern const DruString CMD_REGISTER;
extern const DruString CMD_UPDATE;
extern const DruString CMD_CREATE;
extern const DruString CMD_MODIFY;
extern const DruString CMD_DELETE;
extern const DruString CMD_INFO;
extern const DruString CMD_INQUIRY;
extern const DruString CMD_NETWORK_STATUS;
extern const DruString CMD_INTERVAL;
extern const DruString CMD_MODIFY_INTERVAL;
extern const DruString CMD_USER;
extern const DruString CMD_CONFIRM;
extern const DruString CMD_CHANGE_PWD;
extern const DruString CMD_DEVICE;
extern const DruString CMD_BATTERY;
extern const DruString CMD_CONFIGURATION;
extern const DruString CMD_FACTORY_RESET;
extern const DruString CMD_CALIBRATION;
extern const DruString CMD_RESET_PRINTER;
extern const DruString CMD_CREATE_PROFILE;
extern const DruString CMD_APPLY_TAG;
extern const DruString CMD_APPLY_QUICK_TAG;
extern const DruString CMD_MODIFY_FRIENDLY_NAME;
extern const DruString CMD_MEMORY_BATTERY;
extern const DruString CMD_FIRMWARE_UPDATE;
extern const DruString CMD_SET_SNMP;
extern const DruString CMD_HOX_SETTING;
extern const DruString CMD_HOX_SERIAL;
extern const DruString CMD_HOX_CUSTOM_ADD;
extern const DruString CMD_HOX_CUSTOM_DEFAULT;
extern const DruString CMD_TAG;
extern const DruString CMD_ATTACH_PRINTER;
extern const DruString CMD_DETACH_PRINTER;
extern const DruString CMD_PROFILE;
extern const DruString CMD_APPLY_PRINTER;
extern const DruString CMD_BASEDON_TAG_PRINTER;
extern const DruString CMD_OBJECT;
extern const DruString CMD_DETACH_OBJECT;
extern const DruString CMD_COPY;
extern const DruString CMD_COMMAND;
extern const DruString CMD_SETTING_ENABLE;
extern const DruString CMD_MODIFY_TAGS;
extern const DruString CMD_SCHEDULE;
extern const DruString CMD_SUSPEND;
extern const DruString CMD_RESUME;
extern const DruString CMD_NEXT_SCHEDULE;
extern const DruString CMD_RESOURCE;
extern const DruString CMD_REFRESH;
extern const DruString CMD_BASE;
extern const DruString CMD_NETWORK;
extern const DruString CMD_BLUETOOTH;
extern const DruString CMD_POWER;
extern const DruString CMD_SERIAL;
extern const DruString CMD_SNMP;
extern const DruString CMD_MEMORY;
extern const DruString CMD_STATISTIC;
extern const DruString CMD_DIPSWITCH;
extern const DruString CMD_NOTIFYEMAIL;
extern const DruString CMD_SMTP;
extern const DruString CMD_IPLOCATION;

// Every command word above, in this order.
extern const std::array<const DruString*, 64> COMMAND_WORDS;

} // namespace Uvra
