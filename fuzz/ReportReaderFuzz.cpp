// Every printer-report reader over arbitrary bodies: none may crash, throw or leak, and a
// reader that finds no object must leave its record as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DeviceReportReaders.h"
#include "SettingsReportReaders.h"

using namespace Uvra;

namespace {

void check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The readers come in two forms, some taking a pointer and length, others a vector; both see
    // the same bytes.
    const std::vector<uint8_t> body(data, data + size);
    const uint32_t length = static_cast<uint32_t>(size);

    const int32_t inquiry = readInquiryId(data, length);
    FlatJsonMap map;
    const bool isObject = parseFlatJson(data, length, map);
    // Reads as "if not an object, then": a failed parse must leave the map empty, while an object
    // may leave it either way.
    check(isObject || map.empty());
    // Without an object there is no inquiry id to find, and the reader must answer -1.
    check(isObject || inquiry == -1);
    // The map is passed again as the first parse left it, so this reader also meets one that may
    // already hold entries.
    parseFlatJsonBody(body, map);

    PrinterInfoReport info;
    parsePrinterInfo(body, info);
    PrinterStatusReport status;
    parsePrinterStatus(body, status);
    PrinterNetworkRecord network;
    // A mark set beforehand: if the body is no object, a reader that still writes the port shows
    // up in the check below.
    network.PORT_NUMBER = 1;
    parseNetworkSettings(body, network);
    check(isObject || network.PORT_NUMBER == 1);
    BatteryRecord battery;
    parseBatteryStatus(body, battery);
    std::vector<HoxPeripheralRecord> peripherals;
    parseHoxPeripherals(body, peripherals);
    std::vector<HoxSerialRecord> serials;
    parseHoxSerial(body, serials);
    std::vector<HoxCustomRecord> custom;
    parseHoxCustom(body, custom);
    // The three lists started empty, so without an object nothing may have been appended to them.
    check(isObject || (peripherals.empty() && serials.empty() && custom.empty()));
    DipSwitchRecord dip;
    parseDipSwitch(body, dip);

    // From here on no values are compared. Nothing in this function catches, so an exception from
    // a reader ends the run as a failure.
    PrinterStatisticRecord statistic;
    parsePrinterStatistic(body, statistic);
    PrinterBaseRecord base;
    parsePrinterBase(body, base);
    PrinterBluetoothRecord bluetooth;
    parsePrinterBluetooth(body, bluetooth);
    PrinterSerialRecord serial;
    parsePrinterSerial(body, serial);
    PrinterPowerRecord power;
    parsePrinterPower(body, power);
    PrinterSnmpRecord snmp;
    parsePrinterSnmp(body, snmp);
    return 0;
}
