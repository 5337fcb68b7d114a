#pragma once

#include <cstdint>

#include "HoxCustomRecord.h"
#include "JsonReport.h"
#include "PrinterBaseRecord.h"
#include "PrinterBluetoothRecord.h"
#include "PrinterNetworkRecord.h"
#include "PrinterPowerRecord.h"
#include "PrinterSerialRecord.h"
#include "PrinterSnmpRecord.h"
#include "ProfileRecord.h"
#include "ProfileResourceIds.h"
#include "ProfileSettings.h"
#include "RequestFieldReader.h"

// Readers of the web console's profile request bodies, by the rules of TagRequestParsers.h:
// one JSON object, names compared ASCII case-insensitively, string values, decimal-text
// numbers. Each returns false, leaving the caller's record untouched, when the body is not one
// JSON object or a numeric text does not fit its field; `parseProfileRequest` also refuses a
// non-numeric text in a setting that must be a number. Nothing throws; no state is kept.
namespace Uvra {

// The groups "profile", "base", "bluetooth", "network", "power", "serial", "snmp" (objects, in
// any order and number) and "login_id".
bool parseProfileRequest(const void* bytes, uint32_t length, ProfileSettings& out);
// "profile_id", one custom peripheral entry per "hox_custom_add" object, and "login_id".
bool parseHoxCustomRequest(const void* bytes, uint32_t length, ProfileSettings& out);
// "profile_id" and the list "resource_id".
bool parseProfileResources(const void* bytes, uint32_t length, ProfileResourceIds& out);

// One setting group's object read into its record; a value that is not an object sets nothing.
// Shared with other readers of the same groups; a refused value marks `reader` failed.
void readProfileGroup(RequestFieldReader& reader, const JsonMember& group, ProfileRecord& out);
void readBaseGroup(RequestFieldReader& reader, const JsonMember& group, PrinterBaseRecord& out);
void readBluetoothGroup(RequestFieldReader& reader, const JsonMember& group, PrinterBluetoothRecord& out);
void readNetworkGroup(RequestFieldReader& reader, const JsonMember& group, PrinterNetworkRecord& out);
void readPowerGroup(RequestFieldReader& reader, const JsonMember& group, PrinterPowerRecord& out);
void readSerialGroup(RequestFieldReader& reader, const JsonMember& group, PrinterSerialRecord& out);
void readSnmpGroup(RequestFieldReader& reader, const JsonMember& group, PrinterSnmpRecord& out);
// One of the groups "base", "bluetooth", "network", "power", "serial", "snmp" into the member of
// that name of `out` (a profile's settings or a printer's change); false when `m` is no such group.
template <class Settings>
bool readSettingGroup(RequestFieldReader& reader, const JsonMember& m, Settings& out) {
    if (m.is("base")) readBaseGroup(reader, m, out.base);
    else if (m.is("bluetooth")) readBluetoothGroup(reader, m, out.bluetooth);
    else if (m.is("network")) readNetworkGroup(reader, m, out.network);
    else if (m.is("power")) readPowerGroup(reader, m, out.power);
    else if (m.is("serial")) readSerialGroup(reader, m, out.serial);
    else if (m.is("snmp")) readSnmpGroup(reader, m, out.snmp);
    else return false;
    return true;
}
// One member of a custom peripheral entry: "vid", "pid" and "peripheral_type" (a display text).
void readHoxCustomMember(RequestFieldReader& reader, const JsonMember& m, HoxCustomRecord& out);

// The stored word of a peripheral kind named by its display text (compared exactly);
// "unregistered" for any other text.
DruString peripheralWordOf(const DruString& displayText);

}  // namespace Uvra
