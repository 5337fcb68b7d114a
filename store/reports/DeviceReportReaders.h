#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "BatteryRecord.h"
#include "DipSwitchRecord.h"
#include "DruString.h"
#include "HoxCustomRecord.h"
#include "HoxPeripheralRecord.h"
#include "HoxSerialRecord.h"
#include "IpLocationEntry.h"
#include "JsonBody.h"
#include "JsonReport.h"
#include "PrinterInfoReport.h"
#include "PrinterNetworkRecord.h"
#include "PrinterStatusReport.h"

// Readers that turn a printer's JSON report body into records. Bodies are untrusted: each reader
// reads the root object's string members only (names compared ASCII case-insensitively unless
// said otherwise), changes only the fields whose member it finds and whose value passes the
// field's test, changes nothing when the body is not a JSON object, and throws nothing. The
// readers keep no state; any thread may call them.
namespace Uvra {

// Member name -> value text, names exactly as spelled.
using FlatJsonMap = std::map<DruString, DruString>;

// The first "bes_inquiry_id" whose text is a u32 number, as a signed value; -1 when none.
int32_t readInquiryId(const void* bytes, uint32_t length);

// Inserts every string member (a name already in the map keeps its value). False, with the map
// untouched, when the body is not a JSON object.
bool parseFlatJson(const void* bytes, uint32_t length, FlatJsonMap& map);
void parseFlatJsonBody(JsonBody body, FlatJsonMap& map);

void parsePrinterInfo(JsonBody body, PrinterInfoReport& out);
void parsePrinterStatus(JsonBody body, PrinterStatusReport& out);
// Resets NETWORK_TYPE, DHCP, PORT_NUMBER and INACTIVITY_TIME first when the body is an object.
void parseNetworkSettings(JsonBody body, PrinterNetworkRecord& out);
void parseBatteryStatus(JsonBody body, BatteryRecord& out);
// The gateway readers append one record per complete group of ":"-separated pieces.
void parseHoxPeripherals(JsonBody body, std::vector<HoxPeripheralRecord>& out);
void parseHoxSerial(JsonBody body, std::vector<HoxSerialRecord>& out);
void parseHoxCustom(JsonBody body, std::vector<HoxCustomRecord>& out);
void parseDipSwitch(JsonBody body, DipSwitchRecord& out);

// The first entry in [first, last) whose IP equals `ip` exactly, else `last`.
template <class Iterator>
Iterator findIpLocation(Iterator first, Iterator last, const DruString& ip) {
    for (; first != last; ++first) {
        if (first->IP == ip) return first;
    }
    return last;
}

// The schedule part of a schedule-start message: {"schedule_list":"<list>"} over three
// CR LF-separated lines. The list (kind words joined by ":") is inserted as it is.
DruString writeScheduleList(const DruString& list);

}  // namespace Uvra
