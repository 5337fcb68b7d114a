#pragma once

#include <cstdint>

#include "DeviceSettingsRequest.h"
#include "HoxSettingsRequest.h"
#include "JsonReport.h"
#include "RequestFieldReader.h"

// Readers of the web console's device-settings bodies, by the rules of TagRequestParsers.h:
// one JSON object, names compared ASCII case-insensitively, string values, decimal-text
// numbers (any run of leading "-" passes the numeric test, but only one converts). Each returns
// false, leaving the caller's aggregate untouched, when the body is not one JSON object, a
// setting that must be a number holds other text, or a number does not fit its field. A group
// that is not an object, and a value that is not a string, are ignored. Nothing throws; no
// state is kept.
namespace Uvra {

// "login_id" and the groups "device", "base", "bluetooth", "network", "power", "serial", "snmp".
bool parseDeviceSettingsRequest(const void* bytes, uint32_t length, DeviceSettingsRequest& out);
// The groups "device", "hox_serial" and "hox_custom_add".
bool parseHoxSettingsRequest(const void* bytes, uint32_t length, HoxSettingsRequest& out);

// The "device" group's object read into a printer record; a refused value marks `reader` failed.
void readDeviceGroup(RequestFieldReader& reader, const JsonMember& group, PrinterRecord& out);

}  // namespace Uvra
