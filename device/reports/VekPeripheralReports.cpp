/*
 * Stores single receipt-printer reports by pairing each handler with a log text and a static
 * statement builder. The handlers all run through onReport, which opens a VekReportStep and leaves
 * the body check, log rows and inquiry to it. The builders hold no state and take the database and
 * printer key as arguments, so the full-info report can call them for its own parts.
 */
#include "VekPeripheralReports.h"

#include "DeviceReportReaders.h"
#include "VekBackEndDbManager.h"
#include "VekBackEndServer.h"
#include "VekReportStep.h"

#include <vector>

namespace Uvra {

// The database is tested first, so without one the body is not even deciphered. Either early
// return leaves no log row and does not move the inquiry.
void VekPeripheralReports::onReport(int32_t handle, Packet& packet, uint32_t text, Builder build)
{
    VekReportStep step(_server);
    VekBackEndDbManager* database = _server.services().database.get();
    if (database == nullptr || !step.open(handle, packet)) return;
    // Capturing by reference is enough because the builder runs before storeLogAndComplete queues
    // the unit; the completion uses only the outcomes. The builder is called just for a non-empty
    // JSON object.
    step.storeLogAndComplete([&](uint64_t key, JsonBody body, std::vector<Query>& unit) {
        return build(*database, key, body, unit);
    }, text);
}

void VekPeripheralReports::onNvImage(int32_t handle, Packet& packet)
{
    onReport(handle, packet, TEXT_NV_IMAGE, appendNvImages);
}

void VekPeripheralReports::onHoxPeripheral(int32_t handle, Packet& packet)
{
    onReport(handle, packet, TEXT_HOX_PERIPHERAL, appendHoxPeripherals);
}

void VekPeripheralReports::onHoxSerial(int32_t handle, Packet& packet)
{
    onReport(handle, packet, TEXT_HOX_SERIAL, appendHoxSerial);
}

void VekPeripheralReports::onHoxCustom(int32_t handle, Packet& packet)
{
    onReport(handle, packet, TEXT_HOX_CUSTOM, appendHoxCustom);
}

void VekPeripheralReports::onDipSwitch(int32_t handle, Packet& packet)
{
    onReport(handle, packet, TEXT_DIP_SWITCH, appendDipSwitch);
}

// The body goes to the database class unparsed, unlike in the builders below, which read records
// first.
bool VekPeripheralReports::appendNvImages(VekBackEndDbManager& database, uint64_t key, JsonBody body,
                                          std::vector<Query>& unit)
{
    return database.appendReplaceNvImages(key, body, unit);
}

// An object that yields no records is passed on as an empty list, so the body must have been
// checked as readable before this is called.
bool VekPeripheralReports::appendHoxPeripherals(VekBackEndDbManager& database, uint64_t key, JsonBody body,
                                                std::vector<Query>& unit)
{
    std::vector<HoxPeripheralRecord> records;
    parseHoxPeripherals(body, records);
    return database.appendReplaceHoxPeripherals(key, records, unit);
}

bool VekPeripheralReports::appendHoxSerial(VekBackEndDbManager& database, uint64_t key, JsonBody body,
                                           std::vector<Query>& unit)
{
    std::vector<HoxSerialRecord> records;
    parseHoxSerial(body, records);
    return database.appendReplaceHoxSerialPort(key, records, unit);
}

bool VekPeripheralReports::appendHoxCustom(VekBackEndDbManager& database, uint64_t key, JsonBody body,
                                           std::vector<Query>& unit)
{
    std::vector<HoxCustomRecord> records;
    parseHoxCustom(body, records);
    return database.appendReplaceHoxCustom(key, records, unit);
}

// The switches form one record per printer, not a list, so this saves a single record.
bool VekPeripheralReports::appendDipSwitch(VekBackEndDbManager& database, uint64_t key, JsonBody body,
                                           std::vector<Query>& unit)
{
    DipSwitchRecord record;
    parseDipSwitch(body, record);
    return database.appendSavePrinterDipSwitch(key, record, unit);
}

} // namespace Uvra
